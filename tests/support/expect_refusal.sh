#!/usr/bin/env bash
# Runs a command that must refuse, and checks how it refused:
#   expect_refusal.sh STATUS [PATTERN...] -- COMMAND [ARGUMENT...]
# STATUS is the exit status required, a number or a range LOW-HIGH (1-127 accepts any refusal but a
# crash, which ends with a signal and a status of 128 or more).  Each PATTERN is a bash pattern that
# the command's whole output, standard output and error together, must match.  The output is printed
# either way, so that a failing test shows what the command said.
set -u
wanted=$1
shift
patterns=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  patterns+=("$1")
  shift
done
if [ $# -lt 2 ]; then
  echo "usage: expect_refusal.sh STATUS [PATTERN...] -- COMMAND [ARGUMENT...]" >&2
  exit 2
fi
shift

output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"

low=${wanted%-*}
high=${wanted#*-}
if [ "$status" -lt "$low" ] || [ "$status" -gt "$high" ]; then
  echo "FAIL: exit status $status, not $wanted"
  exit 1
fi
for pattern in "${patterns[@]}"; do
  # shellcheck disable=SC2053  # the pattern is meant to match as a pattern
  if [[ $output != $pattern ]]; then
    echo "FAIL: the output does not match: $pattern"
    exit 1
  fi
done
