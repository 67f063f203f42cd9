#!/usr/bin/env bash
# Each tool's exit statuses are the same in its --help, its README section and its manual page:
# exit_status_lists_test.sh README MANDIR TOOL...
# In --help and the README a status is listed as "N what" after "Exit status" (or a table row "| N |"
# in the README); in the page's EXIT STATUS section as "N what" too.
set -u
readme=$1 mandir=$2
shift 2
fail() { echo "FAIL: $*"; exit 1; }
# The statuses listed in a text from its line "Exit status..." on.
listed() { grep -oE '(^ *|: |, |; )[0-9]( +)[a-z]' | grep -oE '[0-9]' | sort -u | tr -d '\n'; }
checked=0
for tool in "$@"; do
  name=$(basename "$tool")
  help=$("$tool" --help | awk '/^Exit status/ { on = 1 } on') || fail "$name --help failed"
  from_help=$(listed <<<"$help")
  [ -n "$from_help" ] || fail "$name --help lists no exit status"
  # The README's section of the tool: from its heading ("## ...: NAME") to the next heading.
  section=$(awk -v name="$name" '/^##/ { on = ($0 ~ (": " name "$")) } on' "$readme")
  [ -n "$section" ] || fail "the README has no section for $name"
  table=$(grep -oE '^\| [0-9] \|' <<<"$section" | grep -oE '[0-9]' | sort -u | tr -d '\n')
  if [ -n "$table" ]; then
    from_readme=$table
  else
    from_readme=$(awk '/Exit status/ { on = 1; sub(/.*Exit status/, "Exit status") } on && /^$/ { exit } on' <<<"$section" |
      tr '\n' ' ' | sed 's/ - .*//' | listed)
  fi
  [ "$from_readme" = "$from_help" ] || fail "$name: the README lists $from_readme, --help $from_help"
  page="$mandir/$name.1"
  from_page=$(sed 's/\\-/-/g' "$page" | awk '/^\.SH EXIT STATUS/ { on = 1; next } /^\.SH/ { on = 0 } on' |
    tr '\n' ' ' | sed 's/^/; /' | listed)
  [ "$from_page" = "$from_help" ] || fail "$name: $page lists $from_page, --help $from_help"
  checked=$((checked + 1))
done
echo "$checked tools: their --help, README and manual page list the same exit statuses"
