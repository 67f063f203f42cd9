#!/usr/bin/env bash
# The run paths of the build tree's tools, libraries and plug-ins: run_path_test.sh BUILD_DIR
# Each names folders relative to the file ($ORIGIN) and has no empty entry, which the loader would take
# for the working directory and search for every library; and the tool finds its own libraries at the
# first try, in the one folder its run path names.
set -u
build=$1
fail() { echo "FAIL: $*"; exit 1; }
checked=0
for file in "$build"/host/tools/vexquery "$build"/host/tools/vexmkdb "$build"/host/tools/vexexporter \
            "$build"/host/tools/vexmember "$build"/host/lib/*.so "$build"/plugins/*.so; do
  [ -f "$file" ] || continue
  runpath=$(readelf -d "$file" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
  [ -n "$runpath" ] || fail "$file has no run path"
  case ":$runpath:" in
    *::*) fail "$file has an empty entry in its run path $runpath" ;;
  esac
  IFS=: read -ra entries <<<"$runpath"
  for entry in "${entries[@]}"; do
    [[ $entry == '$ORIGIN'* ]] || fail "$file has the run path entry $entry, not relative to itself"
  done
  checked=$((checked + 1))
done
[ $checked -ge 6 ] || fail "only $checked files found under $build"
runpath=$(readelf -d "$build/host/tools/vexquery" | sed -n 's/.*RUNPATH.*\[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN/../lib' ] || fail "vexquery's run path is $runpath, not the one folder of its libraries"
ldd "$build/host/tools/vexquery" | grep -q "$build/host/tools/../lib/libvexdshost.so" ||
  fail "vexquery does not find libvexdshost.so in the folder its run path names"
echo "$checked run paths without an empty entry"
