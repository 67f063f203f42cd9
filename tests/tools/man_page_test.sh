#!/usr/bin/env bash
# A tool's manual page names every option of its --help: man_page_test.sh TOOL PAGE
set -u
tool=$1 page=$2
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$page" ] || fail "no page $page"
help=$("$tool" --help) || fail "$tool --help failed"
text=$(sed 's/\\-/-/g' "$page")
options=$(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z.-]*' | sort -u)
[ -n "$options" ] || fail "no options in the help"
for option in $options; do
  [ "$option" = --help ] && continue
  grep -q -- "$option" <<<"$text" || fail "$page does not name $option"
done
grep -q '^\.SH EXIT STATUS' "$page" || fail "$page has no EXIT STATUS section"
echo "$(wc -w <<<"$options") options, all in $page"
