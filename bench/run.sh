#!/usr/bin/env bash
# The chat under load, and optionally the IRC server ngircd under the same
# load in the same run (COMPARE=1), interleaved case by case.
#
#   bench/run.sh                 (make bench)
#   COMPARE=1 bench/run.sh       (make bench-compare)
#   QUICK=1 ...                  shorter talks, for trying it out
#
# Needs root: the servers run in a private mount namespace whose /etc/hosts
# names every client address (127.1.x.y), so the chat's reverse lookups
# succeed without touching the machine's own /etc/hosts.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
COMPARE=${COMPARE:-0}
QUICK=${QUICK:-0}
LOADGEN=$BUILD/loadgen
TARVO=$BUILD/tarvo

if [ "${TARVO_BENCH_NS:-}" != 1 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "bench: must run as root (it uses a private mount namespace for /etc/hosts)" >&2
        exit 1
    fi
    for f in "$LOADGEN" "$TARVO"; do
        [ -x "$f" ] || { echo "bench: $f is missing; run make bench" >&2; exit 1; }
    done
    if [ "$COMPARE" = 1 ] && ! command -v ngircd >/dev/null; then
        echo "bench: ngircd is not installed; run make bench-compare" >&2
        exit 1
    fi
    export TARVO_BENCH_NS=1
    exec unshare -m --propagation private bash "$0" "$@"
fi

if [ "$QUICK" = 1 ]; then
    TALK=10; IDLE_TALK=10; PROBES=8; RELOADS=3
else
    TALK=40; IDLE_TALK=30; PROBES=20; RELOADS=5
fi
MAX_CLIENTS=360

WORK=$(mktemp -d /tmp/tarvo-bench.XXXXXX)
SERVER_PID=0
cleanup() {
    stop_server
    umount /etc/hosts 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/results"

{ cat /etc/hosts; "$LOADGEN" --print-hosts "$MAX_CLIENTS"; } >"$WORK/hosts"
mount --bind "$WORK/hosts" /etc/hosts

log() { echo "bench: $*" >&2; }

stop_server() {
    if [ "$SERVER_PID" != 0 ]; then
        kill -TERM "$SERVER_PID" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$SERVER_PID" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
        SERVER_PID=0
    fi
}

wait_port() {
    for _ in $(seq 100); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
        sleep 0.1
    done
    log "server did not listen on port $1"
    return 1
}

# The chat's configuration: the shipped one, with the bench's ports and
# limits, and any extra lines given.
tarvo_conf() {
    local dir=$1 port=$2 hport=$3
    shift 3
    grep -a -v -E '^\*(porta|hporta|maxusr|maxconec|pid|pausa|comalertas|regdias)( |$)' "$ROOT/conf/tarvo.conf"
    echo "*porta $port"
    echo "*hporta $hport"
    echo "*maxusr 362"
    echo "*maxconec 2"
    local line
    for line in "$@"; do echo "$line"; done
}

start_tarvo() {
    local dir=$WORK/tarvo-$1
    shift
    mkdir -p "$dir"
    cp "$TARVO" "$dir/tarvo"
    PORT=$("$LOADGEN" --free-port)
    local hport
    hport=$("$LOADGEN" --free-port)
    tarvo_conf "$dir" "$PORT" "$hport" "$@" >"$dir/tarvo.conf"
    [ -n "${EXTRA_CONF:-}" ] && cat "$EXTRA_CONF" >>"$dir/tarvo.conf"
    (cd "$dir" && exec ./tarvo -papo >"$dir/out.log" 2>&1) &
    SERVER_PID=$!
    wait_port "$PORT"
    sleep 0.5
}

start_ngircd() {
    local dir=$WORK/ngircd-$1
    mkdir -p "$dir"
    PORT=$("$LOADGEN" --free-port)
    cat >"$dir/ngircd.conf" <<EOF
[Global]
Name = bench.irc
Info = bench
Listen = 127.0.0.1
Ports = $PORT
MotdPhrase = bench
[Limits]
MaxConnections = 0
MaxConnectionsIP = 0
MaxJoins = 0
MaxNickLength = 12
PingTimeout = 600
PongTimeout = 600
[Options]
DNS = no
Ident = no
PAM = no
AllowRemoteOper = no
[SSL]
EOF
    ngircd -n -f "$dir/ngircd.conf" >"$dir/out.log" 2>&1 &
    SERVER_PID=$!
    wait_port "$PORT"
    sleep 0.5
}

# run_case NAME SERVER LOADGEN-ARGS... : one load against a fresh server.
run_case() {
    local name=$1 server=$2
    shift 2
    local out=$WORK/results/$name-$server
    log "$name against $server"
    local proto=tarvo
    [ "$server" = ngircd ] && proto=irc
    "$LOADGEN" --port "$PORT" --protocol "$proto" --pid "$SERVER_PID" "$@" >"$out" || log "$name: some clients failed (see above)"
    stop_server
}

both() {
    local name=$1
    shift
    start_tarvo "$name"
    run_case "$name" tarvo "$@"
    if [ "$COMPARE" = 1 ]; then
        start_ngircd "$name"
        run_case "$name" ngircd "$@"
    fi
}

# --- the cases, each server in turn ---------------------------------------
for n in 50 200 360; do
    both "n$n" --clients "$n" --duration "$TALK"
done
start_tarvo n360p10 "*pausa 10"
run_case n360p10 tarvo --clients 360 --duration "$TALK"
both idle0 --clients 10 --idle 0 --duration "$IDLE_TALK"
both idle350 --clients 10 --idle 350 --duration "$IDLE_TALK"

# A large configuration file: generated registration records dated today
# (so that the daily purge keeps them), about 2 MB.
big=$WORK/registrations
awk -v today="$(date +%d/%m/%Y)" -v size=$((2 * 1024 * 1024)) 'BEGIN {
    c = "kmnrstv"; v = "aeiou"; total = 0
    for (i = 0; total < size; i++) {
        n = i; nick = "k"
        for (k = 0; k < 5; k++) { s = n % 35; n = int(n / 35); nick = nick substr(c, int(s / 5) + 1, 1) substr(v, s % 5 + 1, 1) }
        line = nick " " nick " - " sprintf("%025d", i) " " today
        print line; total += length(line) + 1
    }
}' >"$big"
start_tarvo conf-small
run_case conf-small tarvo --mode logins --probes "$PROBES" --reloads "$RELOADS"
EXTRA_CONF=$big start_tarvo conf-2mb
run_case conf-2mb tarvo --mode logins --probes "$PROBES" --reloads "$RELOADS"

# --- the table ----------------------------------------------------------------
R=$WORK/results
get() { local f=$R/$1; [ -f "$f" ] && sed -n "s/^$2=//p" "$f" | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "-"; else printf "%.2fx", a / b }'; }
pct() { awk -v a="$1" 'BEGIN { if (a == "") print "-"; else printf "%.1f %%", a * 100 }'; }
lat() { echo "$(get "$1" latency_p50_ms) / $(get "$1" latency_p99_ms) / $(get "$1" latency_max_ms)"; }

echo
echo "### Load: one room, each client a line every 2.5 s for ${TALK} s, logins at 100 per second"
echo
echo "| case | server | logins done in (s) | deliveries/s | delivery ratio | CPU s per 1M deliveries | latency p50 / p99 / max (ms) | RSS per user (kB) |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
row() {
    local f=$1 label=$2 server=$3
    [ -f "$R/$f" ] || return 0
    echo "| $label | $server | $(get "$f" login_seconds) | $(get "$f" deliveries_per_second) | $(pct "$(get "$f" ratio)") | $(get "$f" cpu_seconds_per_million) | $(lat "$f") | $(get "$f" rss_per_user_kb) |"
}
ratio_row() {
    local t=$1-tarvo g=$2-ngircd label=$3
    [ -f "$R/$g" ] || return 0
    echo "| $label | tarvo / ngircd | $(ratio "$(get "$t" login_seconds)" "$(get "$g" login_seconds)") | $(ratio "$(get "$t" deliveries_per_second)" "$(get "$g" deliveries_per_second)") | $(ratio "$(get "$t" ratio)" "$(get "$g" ratio)") | $(ratio "$(get "$t" cpu_seconds_per_million)" "$(get "$g" cpu_seconds_per_million)") | $(ratio "$(get "$t" latency_p99_ms)" "$(get "$g" latency_p99_ms)") p99, $(ratio "$(get "$t" latency_max_ms)" "$(get "$g" latency_max_ms)") max | $(ratio "$(get "$t" rss_per_user_kb)" "$(get "$g" rss_per_user_kb)") |"
}
for n in 50 200 360; do
    row "n$n-tarvo" "N=$n" tarvo
    row "n$n-ngircd" "N=$n" ngircd
    ratio_row "n$n" "n$n" "N=$n"
done
row n360p10-tarvo "N=360, *pausa 10" tarvo
ratio_row n360p10 n360 "N=360, *pausa 10 (ngircd: N=360)"

echo
echo "### Idle users: 10 clients talking, with and without 350 more that only listen in another room"
echo
echo "| case | server | CPU s per minute | delivery ratio | logins done in (s) |"
echo "|---|---|---:|---:|---:|"
for c in idle0:"10 talking + 0 idle" idle350:"10 talking + 350 idle"; do
    f=${c%%:*}; label=${c#*:}
    for s in tarvo ngircd; do
        [ -f "$R/$f-$s" ] && echo "| $label | $s | $(get "$f-$s" cpu_seconds_per_minute) | $(pct "$(get "$f-$s" ratio)") | $(get "$f-$s" login_seconds) |"
    done
    [ -f "$R/$f-ngircd" ] && echo "| $label | tarvo / ngircd | $(ratio "$(get "$f-tarvo" cpu_seconds_per_minute)" "$(get "$f-ngircd" cpu_seconds_per_minute)") | | |"
done
echo "| idle growth (350 idle / 0 idle) | tarvo | $(ratio "$(get idle350-tarvo cpu_seconds_per_minute)" "$(get idle0-tarvo cpu_seconds_per_minute)") | | |"

echo
echo "### Configuration file of $(($(wc -c <"$big") / 1024)) kB of registrations (${PROBES} logins one at a time, ${RELOADS} reloads by SIGHUP)"
echo
echo "| configuration | login: server CPU (ms) | login: nickname to entry (ms, median) | reload: server CPU (ms, median) | query after reload (ms, median) | plain query (ms, median) |"
echo "|---|---:|---:|---:|---:|---:|"
for c in conf-small:"shipped (small)" conf-2mb:"with 2 MB of registrations"; do
    f=${c%%:*}-tarvo; label=${c#*:}
    [ -f "$R/$f" ] && echo "| $label | $(get "$f" login_cpu_ms) | $(get "$f" login_ms_median) | $(get "$f" reload_cpu_ms_median) | $(get "$f" reload_query_ms_median) | $(get "$f" query_ms_median) |"
done
echo
echo "Loop time a login costs = login CPU; a reload's stall seen by users = query after reload minus plain query."
