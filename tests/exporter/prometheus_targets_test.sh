#!/usr/bin/env bash
# A real Prometheus server scraping three groups through one vexexporter (--targets), both on
# 127.0.0.1 with ports the system chooses, with the shipped relabelling configuration:
#   prometheus_targets_test.sh PROMETHEUS VEXEXPORTER GROUP_DB TARGETS_CONFIG WORK_DIR
# The three groups are copies of the group database, each with its reads raised by its own amount;
# the shipped configuration gets the exporter's address and a one-second interval.  Prometheus's HTTP
# API is asked, at most 60 times half a second apart, until each target's series has its group's value
# under its own instance label.  Both servers are stopped on every way out.
set -u
prometheus=$1
exporter=$2
db=$3
shipped=$4
work=$5/prometheus_targets_test.$$
rm -rf "$work"
mkdir -p "$work/tsdb"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- exporter:"; cat "$work/exporter.err"
  echo "--- prometheus (last lines):"; tail -20 "$work/prometheus.log"
  exit 1
}

# The shipped names, each a copy of the group with RD_COUNT raised by 10000 times its place.
names=(plexa plexb plexc)
echo "targets:" >"$work/targets.yml"
for i in 0 1 2; do
  cp "$db" "$work/${names[$i]}.db"
  sqlite3 "$work/${names[$i]}.db" "UPDATE VEX_LGB_POOL SET RD_COUNT = RD_COUNT + $((i * 10000))" ||
    fail "cannot write the group ${names[$i]}"
  echo "  ${names[$i]}: ${names[$i]}.db" >>"$work/targets.yml"
done
grep -q "targets: \['plexa', 'plexb', 'plexc'\]" "$shipped" || fail "the shipped configuration names other targets"

"$exporter" --targets "$work/targets.yml" --web.listen-address 127.0.0.1:0 2>"$work/exporter.err" &
pids+=($!)
exporter_port=
for _ in $(seq 100); do
  exporter_port=$(sed -n 's/.*listening on http:\/\/127\.0\.0\.1:\([0-9]*\)\/metrics.*/\1/p' "$work/exporter.err")
  [ -n "$exporter_port" ] && break
  sleep 0.1
done
[ -n "$exporter_port" ] || fail "the exporter did not say where it listens"

# The shipped configuration, its exporter address and intervals made the test's.
sed -e "s/127\.0\.0\.1:9787/127.0.0.1:$exporter_port/g" -e 's/scrape_interval: 30s/scrape_interval: 1s/' \
  -e 's/scrape_timeout: 15s/scrape_timeout: 900ms/' -e '/rule_files:/,/vex_alerts.yml/d' "$shipped" >"$work/prometheus.yml"
grep -q "127.0.0.1:$exporter_port" "$work/prometheus.yml" || fail "the shipped configuration has no exporter address"

"$prometheus" --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
  --web.listen-address=127.0.0.1:0 >"$work/prometheus.log" 2>&1 &
prometheus_pid=$!
pids+=("$prometheus_pid")
api_port=
for _ in $(seq 100); do
  api_port=$(ss -Htlnp 2>/dev/null | grep "pid=$prometheus_pid," | sed -n 's/.*127\.0\.0\.1:\([0-9]*\) .*/\1/p' | head -1)
  [ -n "$api_port" ] && break
  sleep 0.1
done
[ -n "$api_port" ] || fail "Prometheus did not listen"

# The value of the single series a query answers, or nothing.
value_of() {
  curl -s --max-time 2 -G "http://127.0.0.1:$api_port/api/v1/query" --data-urlencode "query=$1" |
    sed -n 's/.*"result":\[{"metric":{[^}]*},"value":\[[0-9.]*,"\([^"]*\)"\]}\].*/\1/p'
}

wanted=(
  'vex_gbp_reads{job="vex",instance="plexa",structure="DSNA_GBP1"}=2213'
  'vex_gbp_reads{job="vex",instance="plexb",structure="DSNA_GBP1"}=12213'
  'vex_gbp_reads{job="vex",instance="plexc",structure="DSNA_GBP1"}=22213'
  'up{job="vex",instance="plexb"}=1'
  'vex_scrape_success{job="vex",instance="plexc",table="VEXGBPCL"}=1'
  'count(vex_gbp_reads{job="vex"})=18'
  'vex_probes_total{job="vexexporter",target="plexa"}>0'
  'vex_scrape_fanouts_total{job="vex",instance="plexa"}>0'
  'count(vex_gbp_reads{job="vexexporter"})=0'
)
for want in "${wanted[@]}"; do
  got=
  if [[ $want == *'>0' ]]; then
    query=${want%>0}
    for _ in $(seq 60); do
      got=$(value_of "$query")
      [ -n "$got" ] && [ "$got" != 0 ] && break
      sleep 0.5
    done
    [ -n "$got" ] && [ "$got" != 0 ] || fail "$query is '$got', not above 0"
  else
    query=${want%=*}
    expected=${want##*=}
    if [ "$expected" = 0 ]; then
      # No series at all: an empty answer, once the other checks have seen scrapes come.
      got=$(curl -s --max-time 2 -G "http://127.0.0.1:$api_port/api/v1/query" --data-urlencode "query=$query" |
        grep -o '"result":\[\]')
      [ "$got" = '"result":[]' ] || fail "$query has series"
      echo "ok: $query has none"
      continue
    fi
    for _ in $(seq 60); do
      got=$(value_of "$query")
      [ "$got" = "$expected" ] && break
      sleep 0.5
    done
    [ "$got" = "$expected" ] || fail "$query is '$got', not $expected"
  fi
  echo "ok: $query = $got"
done

kill -TERM "${pids[0]}"
wait "${pids[0]}"
status=$?
pids=("${pids[@]:1}")
[ "$status" = 0 ] || fail "the exporter ended with status $status on SIGTERM"
rm -rf "$work"
echo "PASS"
