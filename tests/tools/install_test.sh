#!/usr/bin/env bash
# The installed tree, moved: install_test.sh CMAKE BUILD_DIR WORK_DIR [SQLITE3]
# Installs into a fresh prefix, moves the prefix elsewhere, then runs the installed tool from there: it
# must find its libraries, its plug-ins and the demonstration group from its own location, take
# --plugins instead, and hold no run path outside itself.  With SQLITE3, the installed extension is
# loaded into the shell too.
set -u
cmake=$1 build=$2 work=$3 shell=${4:-}
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$work/installed" >/dev/null || fail "cmake --install"
mv "$work/installed" "$work/moved" || fail "cannot move the installed tree"
prefix=$work/moved

for file in bin/vexquery bin/vexmkdb lib/libvexdshost.so lib/libvexsqlite.so lib/vex/plugins/libvexgbppl.so \
            lib/vex/plugins/libvexgbpcl.so share/vex/group_schema.sql share/vex/demo_group.db share/vex/LICENSE \
            share/vex/monitoring/prometheus.yml share/vex/monitoring/vex_alerts.yml \
            share/vex/monitoring/vex_dashboard.json share/man/man1/vexquery.1 share/man/man1/vexmkdb.1; do
  [ -f "$prefix/$file" ] || fail "$file not installed"
done
for file in "$prefix"/bin/vexquery "$prefix"/lib/*.so "$prefix"/lib/vex/plugins/*.so; do
  runpath=$(readelf -d "$file" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
  case $runpath in
    *"$build"*|/*) fail "$file has the run path $runpath" ;;
  esac
  case ":$runpath:" in
    *::*) [ -z "$runpath" ] || fail "$file has an empty entry, the working directory, in its run path $runpath" ;;
  esac
done
"$prefix/bin/vexmkdb" --version >/dev/null || fail "the installed vexmkdb does not run"

output=$("$prefix/bin/vexquery" --demo --table all 2>&1)
status=$?
printf '%s\n' "$output"
[ $status -eq 0 ] || fail "the installed tool exited with $status"
[[ $output == *"start 0, process 0 x6 then 62, terminate 0; 6 rows"*"start 0, process 0 x13 then 62, terminate 0; 13 rows"* ]] ||
  fail "not the demonstration group's rows"
ldd "$prefix/bin/vexquery" | grep -q "$prefix/bin/../lib/libvexdshost.so" || fail "libvexdshost.so not from the installed tree"

# The metrics form loads the installed collectors reader, where the build has one.
if [ -f "$prefix/lib/vexcollectors.so" ]; then
  output=$(LD_DEBUG=libs "$prefix/bin/vexquery" --demo --format prometheus 2>&1)
  [ $? -eq 0 ] || fail "the installed tool's metrics form: $output"
  grep -q "calling init: $prefix/lib/vexcollectors.so" <<<"$output" ||
    fail "the installed tool did not load its lib/vexcollectors.so"
fi

# --version names the installed licence; the exporter, where it is built, runs from the moved tree.
"$prefix/bin/vexquery" --version | grep -qx "Licensed under the Apache License, Version 2.0: $prefix/share/vex/LICENSE" ||
  fail "--version does not name the installed LICENSE"
if [ -f "$prefix/bin/vexexporter" ]; then
  "$prefix/bin/vexexporter" --version | grep -q "^vexexporter " || fail "the installed exporter does not run"
  [ -f "$prefix/share/man/man1/vexexporter.1" ] || fail "share/man/man1/vexexporter.1 not installed"
fi
# The member agent, where the build has gRPC, and the route to it that the installed tool loads from its
# own tree for a group that names an agent (channels connect when first used: SELECT 1 asks no agent).
if [ -f "$prefix/bin/vexmember" ]; then
  "$prefix/bin/vexmember" --version | grep -q "^vexmember " || fail "the installed agent does not run"
  [ -f "$prefix/share/man/man1/vexmember.1" ] || fail "share/man/man1/vexmember.1 not installed"
  [ -f "$prefix/lib/vexroute.so" ] || fail "lib/vexroute.so not installed"
  printf '%s\n' "INSERT INTO MEMBER_NODE VALUES ('RQLA1:SYSA:RQL');" \
    "INSERT INTO MEMBER_ENDPOINT VALUES ('RQLA1:SYSA:RQL', '127.0.0.1:1');" >"$work/remote.sql"
  "$prefix/bin/vexmkdb" "$work/remote.db" "$work/remote.sql" >/dev/null || fail "vexmkdb cannot build a remote group"
  output=$(LD_DEBUG=libs "$prefix/bin/vexquery" --db "$work/remote.db" "SELECT 1" 2>&1)
  [ $? -eq 0 ] || fail "the installed tool over a group that names an agent: $output"
  grep -q "calling init: $prefix/lib/vexroute.so" <<<"$output" || fail "the installed tool did not load its lib/vexroute.so"
fi

# --plugins wins over the tool's own location.
mkdir -p "$work/other"
cp "$prefix"/lib/vex/plugins/*.so "$work/other/"
output=$("$prefix/bin/vexquery" --demo --plugins "$work/other" "SELECT count(*) FROM VEXGBPCL" 2>&1)
[ "$output" = $'count(*)\n      13' ] || fail "with --plugins: $output"
output=$("$prefix/bin/vexquery" --demo --table all --plugins "$work/none" 2>&1)
[ $? -eq 1 ] && [[ $output == "vexquery: cannot load $work/none/libvexgbppl.so: "* ]] || fail "with a wrong --plugins: $output"

if [ -n "$shell" ] && command -v "$shell" >/dev/null; then
  output=$(printf '.load %s\nSELECT count(*) FROM VEXGBPPL;\n' "$prefix/lib/libvexsqlite" |
           "$shell" -bail "$prefix/share/vex/demo_group.db" 2>/dev/null)
  [ "$output" = 6 ] || fail "the installed extension in the shell: $output"
fi
echo "installed tree at $prefix works"
