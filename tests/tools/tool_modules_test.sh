#!/usr/bin/env bash
# The route to member agents is loaded only when the group names member agents:
#   route_module_test.sh VEXQUERY LOCAL_GROUP REMOTE_GROUP PLUGIN_DIR WORK_DIR [VEXEXPORTER]
# vexquery links nothing of gRPC (nor vexexporter, which links the TLS libraries for its own endpoint); a run over a group of local members maps no route module and no gRPC
# library, while a run over a group that names an agent maps both (so that the check can fail); and a
# tool whose module is missing, is not a library or lacks the entry point exits 3 with one line naming
# the file and why.  The tool is copied into a tree of its own under WORK_DIR, its libraries linked in
# beside it, so that the build's module is never touched.
set -u
vexquery=$1
local_group=$2
remote_group=$3
plugins=$4
work=$5
exporter=${6:-}
fail() { echo "FAIL: $*"; exit 1; }

# What the loader mapped in a run: the files of its "calling init" lines, which only objects loaded
# into the process get.
loaded() { grep -o 'calling init: [^ ]*' <<<"$1" | sed 's/calling init: //'; }

needed=$(readelf -d "$vexquery" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "readelf lists no library that $vexquery needs"
if grep -E 'grpc|protobuf|absl|libssl|libcrypto|libupb|libre2|libcares|yaml' <<<"$needed"; then
  fail "vexquery links the libraries above, which only its modules need"
fi
if [ -n "$exporter" ] && readelf -d "$exporter" | grep -E '\(NEEDED\).*(grpc|protobuf|absl)'; then
  fail "vexexporter links the libraries above, which only a route to member agents needs"
fi

# Each module exports its entry points alone (in nm's order).
modules=$(dirname "$(readlink -f "$vexquery")")/../lib
for entry in "vexroute:vexroute_finish vexroute_open" "vexcollectors:vexcollectors_parse"; do
  file=$modules/${entry%%:*}.so
  exports=$(nm -D --defined-only "$file" | awk '{print $3}' | tr '\n' ' ')
  [ "$exports" = "${entry#*:} " ] || fail "$file exports: $exports"
done

output=$(LD_DEBUG=libs "$vexquery" --db "$local_group" "SELECT 1" 2>&1)
status=$?
[ $status -eq 0 ] || fail "the local run exited $status: $output"
objects=$(loaded "$output")
grep -q 'libvexdshost.so' <<<"$objects" || fail "no library seen loaded in the local run: the check reads nothing"
if grep -E 'vexroute\.so|vexcollectors\.so|grpc|protobuf|yaml' <<<"$objects"; then
  fail "a run over local members loaded the objects above"
fi

output=$(LD_DEBUG=libs "$vexquery" --db "$local_group" --format prometheus 2>&1)
status=$?
[ $status -eq 0 ] || fail "the metrics form exited $status: $output"
objects=$(loaded "$output")
grep -q '/vexcollectors\.so$' <<<"$objects" || fail "the metrics form did not load the collectors reader"
grep -q 'libyaml-cpp' <<<"$objects" || fail "the collectors reader did not bring yaml-cpp with it"
grep -E 'vexroute\.so|grpc' <<<"$objects" && fail "the metrics form over local members loaded the objects above" 

output=$(LD_DEBUG=libs "$vexquery" --db "$remote_group" "SELECT 1" 2>&1)
status=$?
[ $status -eq 0 ] || fail "the run over a group that names an agent exited $status: $output"
objects=$(loaded "$output")
grep -q '/vexroute\.so$' <<<"$objects" || fail "a group that names an agent did not load the route module"
grep -q 'libgrpc++' <<<"$objects" || fail "the route module did not bring gRPC with it"

# A tree of the tool's own: the tool copied (its run path and its modules' place are relative to the
# file itself), the platform libraries and the data linked beside it, the modules made as each case needs.
tree=$work/tool_modules_tree
rm -rf "$tree"
mkdir -p "$tree/host/tools" "$tree/host/lib" || fail "cannot make $tree"
cp "$vexquery" "$tree/host/tools/vexquery" || fail "cannot copy $vexquery"
libraries=$(dirname "$(readlink -f "$vexquery")")/../lib
for library in "$libraries"/lib*.so; do
  ln -s "$(readlink -f "$library")" "$tree/host/lib/" || fail "cannot link $library"
done
ln -s "$(dirname "$(readlink -f "$local_group")")" "$tree/data" || fail "cannot link the data"

output=$("$tree/host/tools/vexquery" --plugins "$plugins" --db "$local_group" --format prometheus 2>&1)
status=$?
[ $status -eq 1 ] || fail "without the collectors reader: exit status $status, not 1: $output"
[ "$output" = "vexquery: collectors $tree/host/tools/../../data/monitoring/vex_collectors.yml, cannot load the collectors reader module $tree/host/lib/vexcollectors.so: cannot open shared object file: No such file or directory" ] ||
  fail "without the collectors reader, the line is: $output"

module=$tree/host/lib/vexroute.so

# Each case: its name, how the module is made, and the reason the line must end with.
refused() {
  local name=$1 reason=$2
  output=$("$tree/host/tools/vexquery" --plugins "$plugins" --db "$remote_group" "SELECT 1" 2>&1)
  status=$?
  [ $status -eq 3 ] || fail "$name: exit status $status, not 3: $output"
  [ "$(wc -l <<<"$output")" -eq 1 ] || fail "$name: not one line: $output"
  [ "$output" = "vexquery: cannot load the member route module $module: $reason" ] ||
    fail "$name: the line is: $output"
  echo "$name: $output"
}
refused "missing" "cannot open shared object file: No such file or directory"
# The failure is traced too: with no trace settings, a line of the trace file.
"$tree/host/tools/vexquery" --plugins "$plugins" --db "$remote_group" --trace-file "$tree/trace.txt" "SELECT 1" \
  >/dev/null 2>&1
traced=$(cat "$tree/trace.txt" 2>/dev/null)
[[ $traced == "vexquery: trace: VEXHUB "*" cannot load the member route module $module: cannot open shared object file"* ]] ||
  fail "the trace file holds: $traced"
echo "not a library" >"$module"
refused "not a library" "file too short"
# The header of a 32-bit object, as a module of the 32-bit build would have.
printf '\177ELF\001\001\001%0121d' 0 >"$module"
refused "another word size" "wrong ELF class: ELFCLASS32"
ln -sf "$(readlink -f "$libraries/libplugreg.so")" "$module"
refused "no entry point" "it has no vexroute_open"
rm -rf "$tree"
echo "each module loaded only by the runs that need it, and each failure to load one told"
