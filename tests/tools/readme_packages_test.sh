#!/usr/bin/env bash
# The README's package list is what CI installs: readme_packages_test.sh README CI_SCRIPT
# Compares the packages of the README's one apt-get install line with those of the script's.
set -u
readme=$1 ci=$2
packages() { tr -s ' \t\\' '\n' | grep -v -e '^$' -e '^-' -e '^sudo$' -e '^\$SUDO$' -e '^apt-get$' -e '^install$' | sort; }
documented=$(grep -m1 'apt-get install -y --no-install-recommends' "$readme" | packages)
installed=$(sed -n '/apt-get install -y --no-install-recommends/,/[^\\]$/p' "$ci" | packages)
if [ -z "$documented" ] || [ "$documented" != "$installed" ]; then
  echo "FAIL: README lists"; echo "$documented"; echo "but $ci installs"; echo "$installed"
  exit 1
fi
echo "$(echo "$documented" | wc -l) packages, the same in both"
