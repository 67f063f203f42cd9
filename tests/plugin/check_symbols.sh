#!/usr/bin/env bash
# Checks the dynamic symbols of a table plug-in: cnt1entd must be its only defined export, and every
# symbol it imports must come from the platform (trace library, registration library, path entries) or
# from the C and C++ runtime.
set -u
library=$1
status=0

defined=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
if [ "$defined" != "cnt1entd" ]; then
  echo "FAIL: $library exports: $(echo $defined)"
  status=1
fi

platform='^(RAS1_Sync|RAS1_Event|RAS1_Printf|plugreg_ord54|plugreg_ord55|hostbase_ord6|hostreq_ord1)$'
runtime='@(GLIBC|GLIBCXX|CXXABI|GCC)_[0-9.]+$'
while read -r kind name; do
  [ -n "$name" ] || continue
  if [[ $name =~ $platform ]]; then continue; fi
  if [[ $name =~ $runtime ]]; then continue; fi
  if [ "$kind" = "w" ]; then continue; fi   # weak hooks of the runtime (__gmon_start__, _ITM_*)
  echo "FAIL: $library imports $name ($kind), which is neither the platform's nor the runtime's"
  status=1
done < <(nm -D --undefined-only "$library" | awk '{print $1, $2}')

imports=$(nm -D --undefined-only "$library" | awk '{print $2}' | grep -E "$platform" | sort | tr '\n' ' ')
echo "$library: exports [$defined], platform imports [$imports]"
[ $status -eq 0 ] && echo "OK"
exit $status
