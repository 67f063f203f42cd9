#!/usr/bin/env bash
# The README's Quick start installs as written, for root on a fresh system (which has no sudo) and for
# a user who may use sudo: readme_quick_start_test.sh README
#
# Runs the Quick start's first block with dpkg, apt-get and sudo replaced by stubs that only record
# their calls, so nothing is installed.  As root, the stub sudo answers as a system without sudo does;
# a user's run is made as nobody (setpriv) when the test runs as root, else as the test's own user, and
# every call must then go through sudo.
set -u
readme=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail() { echo "FAIL: $*"; exit 1; }

# The first sh block after the Quick start heading.
awk '/^## Quick start/{in_section=1} in_section && /^```sh$/{in_block=1; next} in_block && /^```$/{exit} in_block' \
  "$readme" >"$work/block.sh"
[ -s "$work/block.sh" ] || fail "no sh block in the Quick start"
grep -q 'apt-get install' "$work/block.sh" || fail "the Quick start's first block installs nothing"

mkdir "$work/bin"
for tool in dpkg apt-get; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
done
chmod 755 "$work/bin"/*

# run_block SUDO_STUB [COMMAND...]: the block in a fresh bash, the stubs first on PATH.
run_block() {
  local sudo_stub=$1
  shift
  printf '%s\n' "$sudo_stub" >"$work/bin/sudo"
  chmod 755 "$work/bin/sudo"
  : >"$work/calls"
  chmod 666 "$work/calls"
  env -i PATH="$work/bin:/usr/bin:/bin" "$@" bash -e "$work/block.sh" >"$work/out" 2>&1
}

# check WHO PREFIX: every call made, each with PREFIX, the install with the README's packages.
check_calls() {
  local who=$1 prefix=$2
  local expected
  expected=$(printf '%s\n' "${prefix}dpkg --add-architecture i386" "${prefix}apt-get update")
  [ "$(head -n 2 "$work/calls")" = "$expected" ] || fail "$who: calls were: $(cat "$work/calls")"
  grep -q "^${prefix}apt-get install -y --no-install-recommends cmake .*clang-tidy-14\$" "$work/calls" ||
    fail "$who: no install of the packages: $(cat "$work/calls")"
  [ "$(wc -l <"$work/calls")" -eq 3 ] || fail "$who: calls were: $(cat "$work/calls")"
}

no_sudo='#!/bin/sh
echo "sudo $*" >>'"$work"'/calls
echo "sudo: command not found" >&2
exit 127'
with_sudo='#!/bin/sh
echo "sudo $*" >>'"$work"'/calls'

cases=0
if [ "$(id -u)" = 0 ]; then
  run_block "$no_sudo" || fail "as root: exit status $?: $(cat "$work/out")"
  check_calls "as root" ""
  cases=$((cases + 1))
  if command -v setpriv >/dev/null; then
    run_block "$with_sudo" setpriv --reuid=65534 --regid=65534 --clear-groups ||
      fail "as a user: exit status $?: $(cat "$work/out")"
    check_calls "as a user" "sudo "
    cases=$((cases + 1))
  fi
else
  run_block "$with_sudo" || fail "as a user: exit status $?: $(cat "$work/out")"
  check_calls "as a user" "sudo "
  cases=$((cases + 1))
fi
echo "the Quick start installs as written: $cases case(s)"
