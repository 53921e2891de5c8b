#!/usr/bin/env bash
# The chat under load, and optionally the IRC servers ngircd and InspIRCd
# under the same load in the same run (COMPARE=1), interleaved case by case.
#
#   bench/run.sh                 (make bench)
#   COMPARE=1 bench/run.sh       (make bench-compare)
#   QUICK=1 ...                  shorter talks, for trying it out
#
# Which cases run (all by default):
#   BENCH_GROUPS="one rooms idle conf unicode history logins"
#                                        one room; 35 rooms; idle listeners;
#                                        configuration file; encodings;
#                                        history on disk; logins into a crowd
#   BENCH_SIZES="360 1000 2500 5000"     users of the 35-room cases
#   BENCH_IDLE="350 4990"                idle listeners beside the 10 talkers
#   BENCH_REFS="ngircd inspircd"         the reference servers (COMPARE=1)
#   BENCH_TARVO=0                        only the references
#   BENCH_ROUNDS=2                       rounds of the encodings' pairs
#   BENCH_CROWDS="0 5000"                users present in the logins cases
#   BENCH_KEEP=1                         keep the servers' files and logs
#   BENCH_BEFORE=PATH                    an older tarvo binary run right
#                                        after the chat in every case the
#                                        references run and in the logins,
#                                        with a row of the two compared (is
#                                        a change within noise?)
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
HISTORY_WRITER=$BUILD/history_writer
TARVO=$BUILD/tarvo
GROUPS_RUN=${BENCH_GROUPS:-one rooms idle conf unicode history logins}
ROUNDS=${BENCH_ROUNDS:-2}
SIZES=${BENCH_SIZES:-360 1000 2500 5000}
IDLES=${BENCH_IDLE:-350 4990}
CROWDS=${BENCH_CROWDS:-0 5000}
REFS=""
[ "$COMPARE" = 1 ] && REFS=${BENCH_REFS:-ngircd inspircd}
# BENCH_TARVO=0 runs the references alone (to try their settings out).
RUN_TARVO=${BENCH_TARVO:-1}
BEFORE=${BENCH_BEFORE:-}
[ -n "$BEFORE" ] && BEFORE=$(realpath "$BEFORE")

if [ "${TARVO_BENCH_NS:-}" != 1 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "bench: must run as root (it uses a private mount namespace for /etc/hosts)" >&2
        exit 1
    fi
    for f in "$LOADGEN" "$TARVO" ${BEFORE:+"$BEFORE"}; do
        [ -x "$f" ] || { echo "bench: $f is missing; run make bench" >&2; exit 1; }
    done
    for ref in $REFS; do
        command -v "$ref" >/dev/null || { echo "bench: $ref is not installed; run make bench-compare" >&2; exit 1; }
    done
    export TARVO_BENCH_NS=1
    exec unshare -m --propagation private bash "$0" "$@"
fi

if [ "$QUICK" = 1 ]; then
    TALK=10; ROOMS_TALK=20; IDLE_TALK=10; PROBES=8; RELOADS=3
else
    TALK=40; ROOMS_TALK=40; IDLE_TALK=30; PROBES=20; RELOADS=5
fi
ROOMS=35
ROOMS_INTERVAL=10

has_group() { case " $GROUPS_RUN " in *" $1 "*) return 0;; esac; return 1; }

# Connections per second: thousands of users at 100 per second would make
# the logins the longest part of a run; from 2500 on, 500 per second
# overflow ngircd's accept queue (it listens with a backlog of 10), and the
# clients' connection retries then take minutes.
rate_for() { if [ "$1" -ge 2500 ]; then echo "${BENCH_RATE:-250}"; elif [ "$1" -ge 1000 ]; then echo "${BENCH_RATE:-500}"; else echo 100; fi; }
# Seconds a load waits for its logins: the connecting, then a minute.
login_timeout_for() { echo $(($1 / $(rate_for "$1") + 60)); }
# The chat's *maxusr for N users: today's 362 up to it, else N plus 5 %.
maxusr_for() { if [ "$1" -le 360 ]; then echo 362; else echo $(($1 + $1 / 20)); fi; }

MAX_CLIENTS=360
for n in $SIZES $(for m in $IDLES; do echo $((m + 10)); done) $(for m in $CROWDS; do echo $((m + PROBES)); done); do
    [ "$n" -gt "$MAX_CLIENTS" ] && MAX_CLIENTS=$n
done

# Every server inherits this: thousands of sockets each. Root may raise the
# hard limit too; where that is not allowed, the hard limit is what there is.
ulimit -Hn 65536 2>/dev/null || true
ulimit -n "$(ulimit -Hn)"
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt $((MAX_CLIENTS + 100)) ]; then
    echo "bench: only $(ulimit -n) descriptors for $MAX_CLIENTS clients" >&2
fi

WORK=$(mktemp -d /tmp/tarvo-bench.XXXXXX)
SERVER_PID=0
# The raw figures of the last run stay in $BUILD/bench-results.
cleanup() {
    stop_server
    umount /etc/hosts 2>/dev/null || true
    rm -rf "$BUILD/bench-results"
    cp -r "$WORK/results" "$BUILD/bench-results" 2>/dev/null || true
    if [ "${BENCH_KEEP:-0}" = 1 ]; then log "servers' files kept in $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
mkdir -p "$WORK/results"

{ cat /etc/hosts; "$LOADGEN" --print-hosts "$MAX_CLIENTS"; } >"$WORK/hosts"
mount --bind "$WORK/hosts" /etc/hosts

log() { echo "bench: $*" >&2; }

stop_server() {
    if [ "$SERVER_PID" != 0 ]; then
        kill -TERM "$SERVER_PID" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$SERVER_PID" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
        SERVER_PID=0
    fi
}

# wait_port PORT LOG: the server started listens, or its log's end is shown.
wait_port() {
    for _ in $(seq 300); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
        kill -0 "$SERVER_PID" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$SERVER_PID" 2>/dev/null; then
        log "the server did not listen on port $1 in 30 s; the end of its log:"
    else
        local status=0
        wait "$SERVER_PID" || status=$?
        SERVER_PID=0
        log "the server ended (status $status) without listening on port $1; the end of its log:"
    fi
    tail -5 "$2" >&2
    return 1
}

# The chat's configuration: the shipped one, with the bench's ports and
# limits; a line given replaces the shipped line of its key.
tarvo_conf() {
    local port=$1 hport=$2
    shift 2
    local -a lines=("*porta $port" "*hporta $hport" "*maxusr 362" "*maxconec 2")
    local line key keys=" *pid *pausa *comalertas *regdias "
    for line in "$@"; do
        key=${line%% *}
        local -a kept=()
        for l in "${lines[@]}"; do [ "${l%% *}" = "$key" ] || kept+=("$l"); done
        lines=("${kept[@]}" "$line")
    done
    for line in "${lines[@]}"; do keys+="${line%% *} "; done
    LC_ALL=C awk -v keys="$keys" '{ if (index(keys, " " $1 " ") == 0) print }' "$ROOT/conf/tarvo.conf"
    printf '%s\n' "${lines[@]}"
}

# The 35 rooms a user may enter (all but 9, which pairs people), open.
spread_rooms_conf() {
    local k c
    for ((k = 0; k < ROOMS; k++)); do
        if [ $k -lt 9 ]; then c=$k; else c=$(printf "\\$(printf %o $((65 + k - 9)))"); fi
        echo "*sala$c a0 Sala $c"
    done
}

start_tarvo() {
    start_tarvo_binary "$TARVO" "$WORK/tarvo-$1" "${@:2}"
}
# The older binary of BENCH_BEFORE, with the same configuration: keys it
# does not know it ignores.
start_before() {
    start_tarvo_binary "$BEFORE" "$WORK/before-$1" "${@:2}"
}
start_tarvo_binary() {
    local binary=$1 dir=$2
    shift 2
    mkdir -p "$dir"
    cp "$binary" "$dir/tarvo"
    PORT=$("$LOADGEN" --free-port)
    local hport
    hport=$("$LOADGEN" --free-port)
    while [ "$hport" = "$PORT" ]; do hport=$("$LOADGEN" --free-port); done
    tarvo_conf "$PORT" "$hport" "$@" >"$dir/tarvo.conf"
    [ -n "${EXTRA_CONF:-}" ] && cat "$EXTRA_CONF" >>"$dir/tarvo.conf"
    (cd "$dir" && exec ./tarvo -papo >"$dir/out.log" 2>&1) &
    SERVER_PID=$!
    wait_port "$PORT" "$dir/out.log" || return 1
    sleep 0.5
}

# ngircd without limits: any number of connections, per address too, any
# number of channels per user, no penalty for fast commands.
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
MaxPenaltyTime = 0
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
    wait_port "$PORT" "$dir/out.log" || return 1
    sleep 0.5
}

# InspIRCd 3 with its core modules only (no ident, no connection flood
# module), no host name lookups, one connect class without limits: no
# flood threshold or fake lag, clones and class size far above the load,
# queues big enough for a channel's whole names list.
start_inspircd() {
    local dir=$WORK/inspircd-$1
    mkdir -p "$dir"
    PORT=$("$LOADGEN" --free-port)
    echo bench >"$dir/motd"
    cat >"$dir/inspircd.conf" <<EOF
<server name="bench.irc" description="bench" network="bench">
<admin name="bench" nick="bench" email="bench@localhost">
<bind address="127.0.0.1" port="$PORT" type="clients">
<connect name="bench" allow="*" timeout="120" pingfreq="600" resolvehostnames="no" useident="no"
         threshold="1000000" commandrate="1000000" fakelag="off"
         localmax="100000" globalmax="100000" limit="100000" maxchans="100"
         recvq="65536" softsendq="1048576" hardsendq="16777216">
<performance softlimit="100000" somaxconn="4096" clonesonconnect="no" quietbursts="yes">
<channels users="100" opers="100">
<dns server="127.0.0.1" timeout="1">
<files motd="$dir/motd">
<log method="file" type="* -USERINPUT -USEROUTPUT" level="sparse" target="$dir/inspircd.log">
EOF
    inspircd --config "$dir/inspircd.conf" --nofork --nopid --runasroot >"$dir/out.log" 2>&1 &
    SERVER_PID=$!
    wait_port "$PORT" "$dir/out.log" || return 1
    sleep 0.5
}

# start SERVER NAME [TARVO-LINES...]: a fresh server, or a note that the case
# goes without it.
start() {
    local server=$1 name=$2
    shift 2
    "start_$server" "$name" "$@" && return 0
    log "$name: $server did not start; the case goes without it"
    stop_server
    return 1
}

# run_case NAME SERVER LOADGEN-ARGS... : one load against the server started.
run_case() {
    local name=$1 server=$2
    shift 2
    local out=$WORK/results/$name-$server
    log "$name against $server"
    local proto=irc
    [ "$server" = tarvo ] || [ "$server" = before ] && proto=tarvo
    "$LOADGEN" --port "$PORT" --protocol "$proto" --pid "$SERVER_PID" "$@" >"$out" || log "$name: some clients failed (see above)"
    stop_server
}

# compare NAME LOADGEN-ARGS... : the chat (with the lines of TARVO_LINES in
# its configuration), then each reference server, under the same load.
TARVO_LINES=()
compare() {
    local name=$1
    shift
    if [ "$RUN_TARVO" = 1 ] && start tarvo "$name" "${TARVO_LINES[@]}"; then
        run_case "$name" tarvo "$@"
    fi
    if [ -n "$BEFORE" ] && start before "$name" "${TARVO_LINES[@]}"; then
        run_case "$name" before "$@"
    fi
    local ref
    for ref in $REFS; do
        if start "$ref" "$name"; then run_case "$name" "$ref" "$@"; fi
    done
}

# --- the cases, each server in turn ---------------------------------------
if has_group one; then
    TARVO_LINES=()
    for n in 50 200 360; do
        compare "n$n" --clients "$n" --duration "$TALK"
    done
fi
if has_group one && [ "$RUN_TARVO" = 1 ]; then
    for p in 10 0; do
        if start tarvo "n360p$p" "*pausa $p"; then run_case "n360p$p" tarvo --clients 360 --duration "$TALK"; fi
    done
fi

if has_group rooms; then
    mapfile -t room_lines < <(spread_rooms_conf)
    for n in $SIZES; do
        TARVO_LINES=("*pausa 0" "*maxusr $(maxusr_for "$n")" "${room_lines[@]}")
        compare "r$n" --clients "$n" --rooms "$ROOMS" --interval "$ROOMS_INTERVAL" \
            --duration "$ROOMS_TALK" --rate "$(rate_for "$n")" --login-timeout "$(login_timeout_for "$n")"
    done
fi

# Thousands of idle users spread over the 34 other rooms: all in one, each
# entry would be announced to everybody before it (millions of lines, more
# than ngircd gets through in minutes).
idle_rooms_for() { if [ "$1" -ge 1000 ]; then echo $((ROOMS - 1)); else echo 1; fi; }
if has_group idle; then
    mapfile -t room_lines < <(spread_rooms_conf)
    for m in 0 $IDLES; do
        TARVO_LINES=("*maxusr $(maxusr_for $((m + 10)))")
        [ "$(idle_rooms_for "$m")" -gt 1 ] && TARVO_LINES+=("${room_lines[@]}")
        compare "idle$m" --clients 10 --idle "$m" --idle-rooms "$(idle_rooms_for "$m")" \
            --duration "$IDLE_TALK" --rate "$(rate_for $((m + 10)))" --login-timeout "$(login_timeout_for $((m + 10)))"
    done
fi

# Encodings: each load twice, every terminal in Latin-1, then a third of them
# in UTF-8 with emoji in one line of five (see loadgen --charset), the two
# one right after the other and the pair BENCH_ROUNDS times, so that a shared
# machine's drift falls on both alike. The chat alone: the references have
# no encodings to compare.
UNICODE_CASES="u360 ur1000"
if has_group unicode && [ "$RUN_TARVO" = 1 ]; then
    mapfile -t room_lines < <(spread_rooms_conf)
    for ((round = 1; round <= ROUNDS; round++)); do
        for cs in latin1 mixed; do
            if start tarvo "u360-$cs-$round"; then
                run_case "u360-$cs-$round" tarvo --clients 360 --duration "$TALK" --charset "$cs"
            fi
        done
        for cs in latin1 mixed; do
            if start tarvo "ur1000-$cs-$round" "*pausa 0" "*maxusr $(maxusr_for 1000)" "${room_lines[@]}"; then
                run_case "ur1000-$cs-$round" tarvo --clients 1000 --rooms "$ROOMS" --interval "$ROOMS_INTERVAL" \
                    --duration "$ROOMS_TALK" --rate "$(rate_for 1000)" --login-timeout "$(login_timeout_for 1000)" --charset "$cs"
            fi
        done
    done
fi

# History: 1000 users over the 35 rooms, each a line every 2.5 s (the most
# the anti-flood lets one address say for long), with nothing kept, then
# with the shipped 200 lines a room in memory and 7 days on disk, the pair
# BENCH_ROUNDS times. The anti-flood would need 10,000 talkers for 5,000
# lines a second, so that rate is given to the writer thread alone, as the
# loop queues lines: what queueing costs, whether the writer keeps up; and
# its ceiling, lines a second committed.
HISTORY_CASES="hd1000"
if has_group history && [ "$RUN_TARVO" = 1 ]; then
    mapfile -t room_lines < <(spread_rooms_conf)
    for ((round = 1; round <= ROUNDS; round++)); do
        for kept in off disk; do
            if [ $kept = off ]; then hist=("*historico 0" "*historicodias 0" "*retomar 0")
            else hist=("*historico 200" "*historicodias 7"); fi
            if start tarvo "hd1000-$kept-$round" "*pausa 0" "*maxusr $(maxusr_for 1000)" "${room_lines[@]}" "${hist[@]}"; then
                run_case "hd1000-$kept-$round" tarvo --clients 1000 --rooms "$ROOMS" --interval 2.5 \
                    --duration "$ROOMS_TALK" --rate "$(rate_for 1000)" --login-timeout "$(login_timeout_for 1000)"
            fi
        done
    done
    if [ -x "$HISTORY_WRITER" ]; then
        log "history writer alone"
        "$HISTORY_WRITER" $((5000 * ROOMS_TALK)) "$WORK" 5000 >"$WORK/results/writer-5000" || log "history writer: lines were lost"
        "$HISTORY_WRITER" 200000 "$WORK" >"$WORK/results/writer" || log "history writer: lines were lost"
    fi
fi

# A large configuration file: generated registration records dated today
# (so that the daily purge keeps them), about 2 MB.
big=$WORK/registrations
if has_group conf && [ "$RUN_TARVO" = 1 ]; then
    awk -v today="$(date +%d/%m/%Y)" -v size=$((2 * 1024 * 1024)) 'BEGIN {
        c = "kmnrstv"; v = "aeiou"; total = 0
        for (i = 0; total < size; i++) {
            n = i; nick = "k"
            for (k = 0; k < 5; k++) { s = n % 35; n = int(n / 35); nick = nick substr(c, int(s / 5) + 1, 1) substr(v, s % 5 + 1, 1) }
            line = nick " " nick " - " sprintf("%025d", i) " " today
            print line; total += length(line) + 1
        }
    }' >"$big"
    if start tarvo conf-small; then
        run_case conf-small tarvo --mode logins --probes "$PROBES" --reloads "$RELOADS"
    fi
    if EXTRA_CONF=$big start tarvo conf-2mb; then
        run_case conf-2mb tarvo --mode logins --probes "$PROBES" --reloads "$RELOADS"
    fi
fi

# Logins one at a time into a crowd already in the chat (spread over the 34
# rooms beside the newcomers' room 0, so that no entry is announced to it):
# what a login costs the loop, with nobody present and with thousands.
if has_group logins && [ "$RUN_TARVO" = 1 ]; then
    mapfile -t room_lines < <(spread_rooms_conf)
    for m in $CROWDS; do
        n=$((m + PROBES))
        for s in tarvo ${BEFORE:+before}; do
            if start "$s" "logins$m" "*pausa 0" "*maxusr $(maxusr_for "$n")" "${room_lines[@]}"; then
                run_case "logins$m" "$s" --mode logins --probes "$PROBES" --reloads 0 --idle "$m" \
                    --idle-rooms $((ROOMS - 1)) --rate "$(rate_for "$n")" --login-timeout "$(login_timeout_for "$n")"
            fi
        done
    done
fi

# --- the table ----------------------------------------------------------------
R=$WORK/results
get() { local f=$R/$1; [ -f "$f" ] && sed -n "s/^$2=//p" "$f" | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "-"; else printf "%.2fx", a / b }'; }
pct() { awk -v a="$1" 'BEGIN { if (a == "") print "-"; else printf "%.1f %%", a * 100 }'; }
lat() { echo "$(get "$1" latency_p50_ms) / $(get "$1" latency_p99_ms) / $(get "$1" latency_max_ms)"; }
in_chat() { echo "$(get "$1" logged_in) of $(($(get "$1" clients) + $(get "$1" idle)))"; }
# Every client of the load got in: a server that refused some carried a
# lighter load, and its figures compare with nobody's.
complete() {
    local n
    n=$(get "$1" logged_in)
    [ -n "$n" ] && [ "$n" = $(($(get "$1" clients) + $(get "$1" idle))) ]
}

# best CASE KEY low|high: the reference with the best value of KEY in CASE,
# as "server value"; nothing when no reference ran it with all its clients.
best() {
    local case=$1 key=$2 way=$3 ref v out="" bestv=""
    for ref in $REFS; do
        complete "$case-$ref" || continue
        v=$(get "$case-$ref" "$key")
        [ -n "$v" ] || continue
        if [ -z "$bestv" ] || awk -v a="$v" -v b="$bestv" -v w="$way" 'BEGIN { better = (w == "low") ? ((a + 0) < (b + 0)) : ((a + 0) > (b + 0)); exit !better }'; then
            bestv=$v; out="$ref $v"
        fi
    done
    echo "$out"
}
# vs_best TARVO-RESULT REF-CASE KEY low|high: "1.23x (inspircd)".
vs_best() {
    local b r
    b=$(best "$2" "$3" "$4")
    [ -n "$b" ] || { echo "-"; return; }
    r=$(ratio "$(get "$1" "$3")" "${b#* }")
    if [ "$r" = - ]; then echo "-"; else echo "$r (${b%% *})"; fi
}

load_table_head() {
    echo
    echo "### $1"
    echo
    echo "| case | server | in chat | logins done in (s) | deliveries/s | delivery ratio | CPU s per 1M deliveries | latency p50 / p99 / max (ms) | RSS per user (kB) |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
}
row() {
    local f=$1 label=$2 server=$3
    [ -n "$(get "$f" logged_in)" ] || return 0
    echo "| $label | $server | $(in_chat "$f") | $(get "$f" login_seconds) | $(get "$f" deliveries_per_second) | $(pct "$(get "$f" ratio)") | $(get "$f" cpu_seconds_per_million) | $(lat "$f") | $(get "$f" rss_per_user_kb) |"
}
# ratio_row TARVO-CASE REF-CASE LABEL: tarvo against the best reference of
# each column (fewest seconds, CPU, milliseconds, kB; most deliveries).
ratio_row() {
    local t=$1-tarvo c=$2 label=$3
    [ -n "$(get "$t" logged_in)" ] && [ -n "$(best "$c" ratio high)" ] || return 0
    if ! complete "$t"; then
        echo "| $label | tarvo / best reference | $(in_chat "$t"): not comparable | | | | | | |"
        return 0
    fi
    echo "| $label | tarvo / best reference | | $(vs_best "$t" "$c" login_seconds low) | $(vs_best "$t" "$c" deliveries_per_second high) | $(vs_best "$t" "$c" ratio high) | $(vs_best "$t" "$c" cpu_seconds_per_million low) | $(vs_best "$t" "$c" latency_p99_ms low) p99, $(vs_best "$t" "$c" latency_max_ms low) max | $(vs_best "$t" "$c" rss_per_user_kb low) |"
}
# before_row CASE LABEL: the chat against the binary of BENCH_BEFORE.
before_row() {
    local t=$1-tarvo b=$1-before
    complete "$t" && complete "$b" || return 0
    echo "| $2 | tarvo / before | | $(ratio "$(get "$t" login_seconds)" "$(get "$b" login_seconds)") | $(ratio "$(get "$t" deliveries_per_second)" "$(get "$b" deliveries_per_second)") | | $(ratio "$(get "$t" cpu_seconds_per_million)" "$(get "$b" cpu_seconds_per_million)") | $(ratio "$(get "$t" latency_p99_ms)" "$(get "$b" latency_p99_ms)") p99 | $(ratio "$(get "$t" rss_per_user_kb)" "$(get "$b" rss_per_user_kb)") |"
}
case_rows() {
    local c=$1 label=$2 s
    row "$c-tarvo" "$label" tarvo
    [ -n "$BEFORE" ] && row "$c-before" "$label" before
    for s in $REFS; do row "$c-$s" "$label" "$s"; done
    ratio_row "$c" "$c" "$label"
    [ -n "$BEFORE" ] && before_row "$c" "$label"
    return 0
}

if has_group one; then
    load_table_head "Load: one room, each client a line every 2.5 s for ${TALK} s, logins at 100 per second"
    for n in 50 200 360; do case_rows "n$n" "N=$n"; done
    for p in 10 0; do
        row "n360p$p-tarvo" "N=360, *pausa $p" tarvo
        ratio_row "n360p$p" n360 "N=360, *pausa $p (references: N=360)"
    done
fi

if has_group rooms; then
    load_table_head "Load: $ROOMS rooms, each client a line every $ROOMS_INTERVAL s for ${ROOMS_TALK} s, the chat at *pausa 0, logins at 100 per second (500 from N=1000, 250 from N=2500)"
    for n in $SIZES; do case_rows "r$n" "N=$n"; done
fi

if has_group idle; then
    echo
    echo "### Idle users: 10 clients talking for ${IDLE_TALK} s, alone and with more that only listen in other rooms (one room; 34 from 1000 on)"
    echo
    echo "| case | server | in chat | CPU s per minute | delivery ratio | logins done in (s) |"
    echo "|---|---|---:|---:|---:|---:|"
    for m in 0 $IDLES; do
        f=idle$m; label="10 talking + $m idle"
        [ "$(idle_rooms_for "$m")" -gt 1 ] && label+=" ($(idle_rooms_for "$m") rooms)"
        for s in tarvo ${BEFORE:+before} $REFS; do
            [ -n "$(get "$f-$s" logged_in)" ] && echo "| $label | $s | $(in_chat "$f-$s") | $(get "$f-$s" cpu_seconds_per_minute) | $(pct "$(get "$f-$s" ratio)") | $(get "$f-$s" login_seconds) |"
        done
        if [ -n "$(get "$f-tarvo" logged_in)" ] && [ -n "$(best "$f" cpu_seconds_per_minute low)" ]; then
            if complete "$f-tarvo"; then
                echo "| $label | tarvo / best reference | | $(vs_best "$f-tarvo" "$f" cpu_seconds_per_minute low) | | |"
            else
                echo "| $label | tarvo / best reference | $(in_chat "$f-tarvo"): not comparable | | | |"
            fi
        fi
    done
    for m in $IDLES; do
        for s in tarvo ${BEFORE:+before} $REFS; do
            complete "idle$m-$s" && complete "idle0-$s" && echo "| idle growth ($m idle / 0 idle) | $s | | $(ratio "$(get "idle$m-$s" cpu_seconds_per_minute)" "$(get "idle0-$s" cpu_seconds_per_minute)") | | |"
        done
    done
fi

if has_group unicode && [ "$RUN_TARVO" = 1 ]; then
    load_table_head "Encodings: all Latin-1, then a third of the terminals in UTF-8 and emoji in one line of five (N=360: one room, a line every 2.5 s; N=1000: $ROOMS rooms, a line every $ROOMS_INTERVAL s, *pausa 0), $ROUNDS rounds"
    for c in $UNICODE_CASES; do
        case $c in u360) n="N=360";; *) n="N=1000, $ROOMS rooms";; esac
        for ((round = 1; round <= ROUNDS; round++)); do
            row "$c-latin1-$round-tarvo" "$n, Latin-1, round $round" tarvo
            row "$c-mixed-$round-tarvo" "$n, UTF-8 and emoji, round $round" tarvo
        done
    done
    echo
    echo "UTF-8 and emoji / Latin-1 for CPU per delivery: all of it (the scheduler's run time), the chat's own"
    echo "(user time) and the kernel's for it (system time); and the bytes a delivery takes, Latin-1 to mixed."
    echo
    echo "| case | round | CPU per delivery | user CPU per delivery | system CPU per delivery | bytes per delivery |"
    echo "|---|---|---:|---:|---:|---:|"
    sum() { awk -v a="$1" -v b="$2" 'BEGIN { print a + b }'; }
    for c in $UNICODE_CASES; do
        case $c in u360) n="N=360";; *) n="N=1000, $ROOMS rooms";; esac
        sums=(0 0 0 0 0 0)
        for ((round = 1; round <= ROUNDS; round++)); do
            l=$c-latin1-$round-tarvo m=$c-mixed-$round-tarvo
            [ -n "$(get "$l" logged_in)" ] && [ -n "$(get "$m" logged_in)" ] || continue
            k=0
            for key in cpu_seconds_per_million cpu_user_seconds_per_million cpu_system_seconds_per_million; do
                sums[k]=$(sum "${sums[k]}" "$(get "$l" $key)")
                sums[k + 1]=$(sum "${sums[k + 1]}" "$(get "$m" $key)")
                k=$((k + 2))
            done
            echo "| $n | $round | $(ratio "$(get "$m" cpu_seconds_per_million)" "$(get "$l" cpu_seconds_per_million)") | $(ratio "$(get "$m" cpu_user_seconds_per_million)" "$(get "$l" cpu_user_seconds_per_million)") | $(ratio "$(get "$m" cpu_system_seconds_per_million)" "$(get "$l" cpu_system_seconds_per_million)") | $(get "$l" bytes_per_delivery) to $(get "$m" bytes_per_delivery) |"
        done
        echo "| $n | sums of the rounds | $(ratio "${sums[1]}" "${sums[0]}") | $(ratio "${sums[3]}" "${sums[2]}") | $(ratio "${sums[5]}" "${sums[4]}") | |"
    done
fi

if has_group history && [ "$RUN_TARVO" = 1 ]; then
    load_table_head "History: 1000 users in $ROOMS rooms, a line each every 2.5 s (400 lines a second) for ${ROOMS_TALK} s, *pausa 0; nothing kept, then *historico 200 and *historicodias 7; $ROUNDS rounds"
    for ((round = 1; round <= ROUNDS; round++)); do
        row "hd1000-off-$round-tarvo" "nothing kept, round $round" tarvo
        row "hd1000-disk-$round-tarvo" "200 in memory, 7 days on disk, round $round" tarvo
    done
    if [ -f "$R/writer-5000" ]; then
        echo
        echo "The writer thread given 5,000 lines a second for ${ROOMS_TALK} s: queueing a line costs the loop $(get writer-5000 queue_p99_us) µs at p99 ($(get writer-5000 queue_max_us) µs at most); the writer committed them at $(get writer-5000 lines_per_second) a second, at most $(get writer-5000 behind_max_lines) lines behind."
    fi
    if [ -f "$R/writer" ]; then
        echo
        echo "The writer thread's ceiling: $(get writer lines_per_second) lines a second committed ($(get writer lines) lines in $(get writer seconds) s; about $(get writer db_bytes_per_line) bytes a line on disk, index included)."
    fi
fi

if has_group conf && [ -f "$big" ]; then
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
fi

if has_group logins && [ "$RUN_TARVO" = 1 ]; then
    echo
    echo "### Logins into a crowd (${PROBES} logins one at a time, the others already in the chat)"
    echo
    echo "| users present | server | login: server CPU (ms) | login: nickname to entry (ms, median / max) |"
    echo "|---:|---|---:|---:|"
    for m in $CROWDS; do
        for s in tarvo ${BEFORE:+before}; do
            f=logins$m-$s
            [ -f "$R/$f" ] && echo "| $m | $s | $(get "$f" login_cpu_ms) | $(get "$f" login_ms_median) / $(get "$f" login_ms_max) |"
        done
    done
fi
