#!/usr/bin/env bash
# The group tables in the sqlite3 shell: sqlite_shell_test.sh SQLITE3 EXTENSION DATABASE
# Loads the extension, queries both tables, joins them, prints JSON, with nothing on stderr; then checks
# that a shell without a database file is refused with the extension's one line.  Exit 77 (skipped) without a sqlite3.
set -u
shell=$1 extension=$2 database=$3
command -v "$shell" >/dev/null || { echo "SKIP: no $shell"; exit 77; }

expected='6|13
12
SYSID|STRUCTN|RD_COUNT
SYSE|DSNB_GBP0|1121
SYSF|DSNB_GBP0|1121
SYSE|DSNB_GBP1|2122
SYSF|DSNB_GBP1|2122
[{"STRUCTN":"DSNB_GBP1","RD_COUNT":2122,"blanks":"DSNB    "},
{"STRUCTN":"DSNB_GBP0","RD_COUNT":1121,"blanks":"DSNB    "}]'
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
output=$("$shell" -bail "$database" 2>"$errors" <<SQL
.load $extension
SELECT (SELECT count(*) FROM VEXGBPPL), (SELECT count(*) FROM vexgbpcl);
WITH x AS MATERIALIZED (SELECT * FROM VEXGBPCL) SELECT count(*) FROM VEXGBPPL p JOIN x ON x.SYSID = 'SYSE';
.headers on
SELECT rtrim(c.SYSID) AS SYSID, rtrim(STRUCTN) AS STRUCTN, p.RD_COUNT
  FROM VEXGBPCL c JOIN VEXGBPPL p USING (IDNAME, STRUCTN) WHERE IDNAME = 'DSNB' ORDER BY 2, 1;
.mode json
SELECT rtrim(STRUCTN) AS STRUCTN, RD_COUNT, IDNAME AS blanks FROM VEXGBPPL WHERE IDNAME = 'DSNB';
SQL
)
status=$?
printf '%s\n' "$output"
[ $status -eq 0 ] || { echo "FAIL: the shell exited with $status"; exit 1; }
[ "$output" = "$expected" ] || { echo "FAIL: not the expected output"; exit 1; }
# .tables lists the group tables beside the database's own.
listed=$(printf '.load %s\n.tables\n' "$extension" | "$shell" -bail "$database" 2>&1)
for table in temp.VEXGBPCL temp.VEXGBPPL temp.VEXMEMBERS MEMBER_NODE; do
  [[ " $(echo $listed) " == *" $table "* ]] || { echo "$listed"; echo "FAIL: .tables does not list $table"; exit 1; }
done
# No trace was asked for: no banner of the plug-ins' units, nothing on stderr.
[ ! -s "$errors" ] || { cat "$errors"; echo "FAIL: the shell wrote to stderr"; exit 1; }

refusal=$(echo "SELECT 1;" | "$shell" -bail -cmd ".load $extension" 2>&1)
status=$?
printf '%s\n' "$refusal"
[ $status -ne 0 ] || { echo "FAIL: loaded without a database file"; exit 1; }
[ "$refusal" = "Error: error during initialization: vexsqlite: the group tables need a group database file: start the shell as sqlite3 FILE" ] ||
  { echo "FAIL: not the expected refusal"; exit 1; }

# Text from the group database reaches the shell's error line escaped: a member named with an escape
# sequence, which no node answers.
copy=$(mktemp)
trap 'rm -f "$errors" "$copy"' EXIT
cp "$database" "$copy"
"$shell" "$copy" "INSERT INTO W9SRV_INODESTS VALUES ('RQLA5' || char(27) || '[2J', 'MZRQL:RQLA5:SYSG', 'V', 'Y', 'RQ', 'V510', 'x');" ||
  { echo "FAIL: cannot make the database copy"; exit 1; }
failure=$(printf '.load %s\nSELECT count(*) FROM VEXGBPCL;\n' "$extension" | "$shell" -bail "$copy" 2>&1)
printf '%s\n' "$failure"
[[ $failure == *"VEXGBPCL: member RQLA5\x1B[2J failed: unknown node 'RQLA5\x1B[2J' (status 12)"* ]] ||
  { echo "FAIL: the error line is not escaped"; exit 1; }
[[ $failure != *$'\e'* ]] || { echo "FAIL: a raw escape reached the terminal"; exit 1; }

# A database with an object under the name of a table the extension provides is refused at .load,
# with one line naming it: the health check below would otherwise read the database's own table.
for definition in "CREATE TABLE VEXMEMBERS (TABLENAME, NODE, STATUS)|the table VEXMEMBERS under the name of the member health table" \
  "CREATE INDEX vexmembers ON MEMBER_NODE (NODE)|the index vexmembers under the name of the member health table" \
  "CREATE TABLE VEXGBPCL (x)|the table VEXGBPCL under the name of a plug-in table"; do
  hidden=$(mktemp)
  cp "$database" "$hidden"
  "$shell" "$hidden" "${definition%%|*}" || { rm -f "$hidden"; echo "FAIL: cannot make the database copy"; exit 1; }
  refusal=$(printf '.load %s\nSELECT count(*) FROM VEXMEMBERS WHERE STATUS <> 0;\n' "$extension" | "$shell" -bail "$hidden" 2>&1)
  status=$?
  printf '%s\n' "$refusal"
  want="Error: error during initialization: vexsqlite: $(realpath "$hidden"): the group database defines ${definition#*|}"
  rm -f "$hidden"
  [ $status -ne 0 ] || { echo "FAIL: loaded over a database that hides a group table"; exit 1; }
  [ "$refusal" = "$want" ] || { echo "FAIL: not the expected refusal: $want"; exit 1; }
done
