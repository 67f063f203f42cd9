#!/usr/bin/env bash
# Applies single faults to the plug-in code one at a time, builds, runs the whole test suite and
# prints which faults the suite does not notice.  A fault that survives names a behaviour nobody tests.
#
# Usage: tests/mutation/run_mutants.sh [--check] [FAULT_LIST] [TITLE_PATTERN]
#   --check        only say which faults' texts are not found exactly once in the tree; build nothing
#   FAULT_LIST     the list of faults (default: faults.txt beside this script)
#   TITLE_PATTERN  run only the faults whose title contains it
# Environment: JOBS (build and test jobs, default 4), SCRATCH (the scratch directory; default a new
# temporary one, removed at the end unless KEEP_SCRATCH=1), CMAKE_ARGS (extra configure arguments),
# CTEST_ARGS (extra ctest arguments, e.g. -E NAME to leave out a test whose outcome depends on the
# machine's load, which would otherwise count a fault as killed by chance).
#
# Nothing is changed in the tree: the tracked and new files are copied into the scratch directory (a
# SCRATCH given again is brought in step and built incrementally), built there once unchanged (which
# must pass), then each fault is applied to the copy, built, tested and taken back.  Every fault is one
# exact text of one file and its replacement; a text that is not found exactly once is reported as
# stale, so the list follows the code.  Not run by CI.
#
# List format: records separated by blank lines, '#' lines are comments; each record is
#   fault: a title
#   file: path from the top of the tree
#   from: the original text, exactly as in the file (leading blanks of its first line may be left out)
#   to: the replacement (may be empty)
# The value of each key is everything after "key: " (its first blank is the separator); <NL> in a
# text stands for a line feed, for a fault that spans lines.
set -uo pipefail

check_only=0
if [ "${1:-}" = --check ]; then
  check_only=1
  shift
fi
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
list=${1:-$here/faults.txt}
pattern=${2:-}
jobs=${JOBS:-4}

[ -r "$list" ] || { echo "no fault list: $list" >&2; exit 2; }

nl=$'\n'
titles=() files=() froms=() tos=()
title='' file='' from='' to='' have_to=0
flush() {
  if [ -n "$title" ]; then
    if [ -z "$file" ] || [ -z "$from" ] || [ "$have_to" = 0 ]; then
      echo "incomplete fault in $list: $title" >&2
      exit 2
    fi
    titles+=("$title") files+=("$file") froms+=("${from//<NL>/$nl}") tos+=("${to//<NL>/$nl}")
  fi
  title='' file='' from='' to='' have_to=0
}
while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    '#'*) ;;
    '') flush ;;
    'fault: '*) flush; title=${line#fault: } ;;
    'file: '*) file=${line#file: } ;;
    'from: '*) from=${line#from: } ;;
    'to:'*) to=${line#to:}; to=${to# }; have_to=1 ;;
    *) echo "cannot read this line of $list: $line" >&2; exit 2 ;;
  esac
done <"$list"
flush

# How often the fault's text stands in `path`.
occurrences() {
  local content rest
  content=$(cat "$1"; printf x)
  content=${content%x}
  rest=${content//"$2"/}
  echo $(((${#content} - ${#rest}) / ${#2}))
}

if [ "$check_only" = 1 ]; then
  bad=0
  for i in "${!titles[@]}"; do
    f=$top/${files[$i]}
    n=0
    [ -f "$f" ] && n=$(occurrences "$f" "${froms[$i]}")
    if [ "$n" != 1 ]; then
      echo "STALE     ${titles[$i]} (${files[$i]}: the text is there $n times)"
      bad=$((bad + 1))
    fi
  done
  echo "faults: ${#titles[@]}; stale: $bad"
  [ "$bad" = 0 ]
  exit
fi

scratch=${SCRATCH:-$(mktemp -d "${TMPDIR:-/tmp}/vex-mutants.XXXXXX")}
cleanup() { [ "${KEEP_SCRATCH:-0}" = 1 ] || [ -n "${SCRATCH:-}" ] || rm -rf "$scratch"; }
trap cleanup EXIT
# The tree's tracked and new files as one archive on standard output.
tree_archive() {
  if git -C "$top" rev-parse --show-toplevel >/dev/null 2>&1; then
    (cd "$top" && git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
      [ -e "$f" ] && printf '%s\0' "$f"
    done | tar --null -T - -cf -)
  else
    tar -C "$top" --exclude=./build -cf - .
  fi
}
# Brings the scratch copy in step with the tree.  A file whose content is already there is left as it
# is, its time too: when SCRATCH is given again, the file the last fault was taken back from is newer
# than the objects built from that fault, so they are rebuilt (written over with the archive's older
# time, they would be taken as current and the fault would stay in the build).  A changed or new file
# is written now, and a file the tree no longer has leaves the copy.
sync_scratch_copy() {
  local incoming=$scratch/incoming f
  rm -rf "$incoming"
  mkdir -p "$incoming" "$scratch/src"
  tree_archive | tar -xf - -C "$incoming" || return 1
  (cd "$incoming" && find . -type f -print0) | while IFS= read -r -d '' f; do
    cmp -s "$incoming/$f" "$scratch/src/$f" && continue
    mkdir -p "$(dirname "$scratch/src/$f")" && rm -f "$scratch/src/$f" &&
      cp --preserve=mode "$incoming/$f" "$scratch/src/$f" || exit 1
  done || return 1
  (cd "$scratch/src" && find . -type f -print0) | while IFS= read -r -d '' f; do
    [ -f "$incoming/$f" ] || rm -f "$scratch/src/$f"
  done
  rm -rf "$incoming"
}
sync_scratch_copy || { echo "cannot copy the tree into $scratch/src" >&2; exit 2; }

build=$scratch/build
log=$scratch/log
configure() {
  # shellcheck disable=SC2086
  cmake -S "$scratch/src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEX_BUILD_BENCHMARKS=OFF \
    ${CMAKE_ARGS:-} >"$log" 2>&1
}
build_and_test() {
  cmake --build "$build" -j"$jobs" >"$log" 2>&1 || return 2
  # shellcheck disable=SC2086
  ctest --test-dir "$build" -j"$jobs" --timeout 120 ${CTEST_ARGS:-} >"$log" 2>&1 || return 1
  return 0
}
# The failed tests of the last run, on one line.
failed_tests() {
  sed -n '/The following tests FAILED:/,$p' "$log" | sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' |
    head -n 4 | paste -sd ' ' -
}

echo "scratch copy: $scratch/src"
configure || { echo "configure failed:"; tail -n 20 "$log"; exit 2; }
build_and_test
case $? in
  0) echo "unchanged code: builds and passes" ;;
  *) echo "the unchanged code does not build or pass; nothing to compare with:"; tail -n 30 "$log"; exit 2 ;;
esac

killed=0 survived=0 unbuilt=0 stale=0 run=0
survivors=()
for i in "${!titles[@]}"; do
  t=${titles[$i]} f=${files[$i]} from=${froms[$i]} to=${tos[$i]}
  [ -z "$pattern" ] || [[ $t == *"$pattern"* ]] || continue
  run=$((run + 1))
  target=$scratch/src/$f
  if [ ! -f "$target" ]; then
    echo "STALE     $t ($f: no such file)"
    stale=$((stale + 1))
    continue
  fi
  count=$(occurrences "$target" "$from")
  original=$(cat "$target"; printf x)
  original=${original%x}
  if [ "$count" != 1 ]; then
    echo "STALE     $t ($f: the text is there $count times)"
    stale=$((stale + 1))
    continue
  fi
  printf '%s' "${original/"$from"/"$to"}" >"$target"
  build_and_test
  outcome=$?
  printf '%s' "$original" >"$target"  # newer than every object built from the fault: rebuilt next time
  case $outcome in
    0) echo "SURVIVED  $t ($f)"; survived=$((survived + 1)); survivors+=("$t") ;;
    1) echo "killed    $t: $(failed_tests)"; killed=$((killed + 1)) ;;
    2) echo "NOT BUILT $t ($f)"; unbuilt=$((unbuilt + 1)) ;;
  esac
done

echo "faults: $run; killed: $killed; survived: $survived; not built: $unbuilt; stale: $stale"
for t in "${survivors[@]}"; do echo "  survivor: $t"; done
[ "$survived" = 0 ] && [ "$unbuilt" = 0 ] && [ "$stale" = 0 ]
