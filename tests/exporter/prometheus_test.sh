#!/usr/bin/env bash
# A real Prometheus server scraping vexexporter, both on 127.0.0.1 with ports the system chooses:
#   prometheus_test.sh PROMETHEUS VEXEXPORTER GROUP_DB WORK_DIR
# The exporter serves a copy of the group database; Prometheus scrapes it every second, and its HTTP
# API is asked, at most 60 times half a second apart, until a pool gauge, a connection count and the
# scrape's own up series have the exporter's values.  Both servers are stopped on every way out.
set -u
prometheus=$1
exporter=$2
db=$3
work=$4/prometheus_test.$$
rm -rf "$work"
mkdir -p "$work/tsdb"
cp "$db" "$work/group.db"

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

# The port a process of ours listens on, as the system chose it.
listening_port() {
  ss -Htlnp 2>/dev/null | grep "pid=$1," | sed -n 's/.*127\.0\.0\.1:\([0-9]*\) .*/\1/p' | head -1
}

"$exporter" --db "$work/group.db" --web.listen-address 127.0.0.1:0 2>"$work/exporter.err" &
pids+=($!)
exporter_port=
for _ in $(seq 100); do
  exporter_port=$(sed -n 's/.*listening on http:\/\/127\.0\.0\.1:\([0-9]*\)\/metrics.*/\1/p' "$work/exporter.err")
  [ -n "$exporter_port" ] && break
  sleep 0.1
done
[ -n "$exporter_port" ] || fail "the exporter did not say where it listens"

cat >"$work/prometheus.yml" <<CONFIG
global:
  scrape_interval: 1s
  scrape_timeout: 900ms
scrape_configs:
  - job_name: vex
    static_configs:
      - targets: ['127.0.0.1:$exporter_port']
CONFIG

"$prometheus" --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
  --web.listen-address=127.0.0.1:0 >"$work/prometheus.log" 2>&1 &
prometheus_pid=$!
pids+=("$prometheus_pid")
api_port=
for _ in $(seq 100); do
  api_port=$(listening_port "$prometheus_pid")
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
  'vex_gbp_read_hit_ratio{group="DSNA",structure="DSNA_GBP1"}=0.9'
  'vex_gbp_reads{group="DSNB",structure="DSNB_GBP0"}=1121'
  'vex_gbp_connections{structure="DSNA_GBP1",status="FAILPERS"}=1'
  'vex_scrape_success{table="VEXGBPCL"}=1'
  'vex_member_up{table="VEXGBPPL",node="RQLA2:SYSB:RQL"}=1'
  'vex_member_up{table="VEXGBPCL",node="RQLA4:SYSD:RQL"}=0'
  'up{job="vex"}=1'
)
for want in "${wanted[@]}"; do
  query=${want%=*}
  expected=${want##*=}
  got=
  for _ in $(seq 60); do
    got=$(value_of "$query")
    [ "$got" = "$expected" ] && break
    sleep 0.5
  done
  [ "$got" = "$expected" ] || fail "$query is '$got', not $expected"
  echo "ok: $query = $got"
done

# The exporter stops cleanly on SIGTERM.
kill -TERM "${pids[0]}"
wait "${pids[0]}"
status=$?
pids=("${pids[@]:1}")
[ "$status" = 0 ] || fail "the exporter ended with status $status on SIGTERM"
rm -rf "$work"
echo "PASS"
