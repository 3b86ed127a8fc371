#!/usr/bin/env bash
# The rolling run measured: zelcli restarting a fleet whose commands take
# COMMAND seconds and whose agents stay offline RESTART seconds after them,
# at --parallel 1, 10, 50 and 200, with and without --wait, each against its
# floor, measured side by side in one run on this machine (figures in
# bench/README.md):
#
#   floor = ceil(N / K) x (COMMAND + RESTART)   with --wait
#   floor = ceil(N / K) x COMMAND               without (no restart is waited for)
#
# and the same at 50 in flight over a link delayed 5 ms each way between two
# network namespaces (vde_switch and wirefilter; skipped with a line when not
# root or when they are missing).
#
#   bench/fleet.sh [--build DIR] [--agents N] [--serial-agents N] [--parallel "1 10 50 200"]
#
#   --agents N         the fleet (default 1000)
#   --serial-agents N  the agents of the --parallel 1 runs (default 40: a whole
#                      fleet one at a time takes N x 2.5 s; the line says so)
#   --parallel L       the numbers in flight (default "1 10 50 200")
#   --build DIR        the build tree (default build; configured and built if needed)
#
# Every run restarts its agents once over HTTP against zelsim serve (times
# from --command-seconds 0.5 --restart-seconds 2, its state in a file), with
# --output json -f; the script checks the audit rows the run added (one per
# agent, no agent twice) and, with --wait, that every target record says
# the agent was seen back. The password is random, made for the run, kept in a
# mode-600 file in a temporary directory and removed at the end.
{
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
agents=1000
serial_agents=40
parallel_list="1 10 50 200"
command_s=0.5
restart_s=2
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift ;;
        --agents) agents="$2"; shift ;;
        --serial-agents) serial_agents="$2"; shift ;;
        --parallel) parallel_list="$2"; shift ;;
        -h|--help) sed -n '2,29p' "$0"; exit 0 ;;
        *) echo "fleet.sh: unknown option $1 (see bench/fleet.sh --help)" >&2; exit 2 ;;
    esac
    shift
done

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j8 >/dev/null
bin="$(cd "$build" && pwd)/bin"

netns=()
# What the end undoes besides the server: the link's plugs, filter and
# switches first (a filter left without its switches spins), then the
# namespaces.
bench_undo() {
    local file ns
    for file in tapA tapB wf swA swB; do
        if [ -s "$work/$file.pid" ]; then
            kill "$(cat "$work/$file.pid")" 2>/dev/null || true
        fi
    done
    for ns in "${netns[@]}"; do
        ip netns del "$ns" 2>/dev/null || true
    done
}
. bench/common.sh
bench_work zel-fleet
bench_login
"$bin/zel-bench-site" site --hosts "$agents" --hash-file "$work/hash" >"$work/site.json"
"$bin/zel-bench-site" names --hosts "$agents" >"$work/names"
head -n "$serial_agents" "$work/names" >"$work/names-serial"

# Starts zelsim serve (with "ip netns exec NS" in front when given) on
# LISTEN, and sets url.
url=""
start_server() {
    local listen="$1" prefix=("${@:2}") out="$work/serve.out" i port
    : >"$out"
    rm -f "$work/state.sqlite"*
    "${prefix[@]}" "$bin/zelsim" serve --site "$work/site.json" --db "$work/state.sqlite" \
        --listen "$listen" --allow-remote --command-seconds "$command_s" \
        --restart-seconds "$restart_s" >"$out" 2>"$work/serve.err" &
    server_pid=$!
    bench_listening "$out" 60 fleet.sh
    url="http://${listen%:*}:$port"
}

audit_rows() {
    "$bin/zelsim" audit --db "$work/state.sqlite" | tail -n +2
}

results="$work/results"
: >"$results"

# One run: LABEL K WAIT(0|1) NAMES-FILE [ip netns exec NS]; records
# LABEL K WAIT N SECONDS FLOOR RATIO ROWS DISTINCT SEEN RC
one_run() {
    local label="$1" k="$2" wait="$3" names="$4" prefix=("${@:5}")
    local n before t0 t1 rc rows distinct seen floor wait_words=()
    n=$(wc -l <"$names")
    [ "$wait" = 1 ] && wait_words=(--wait)
    # Every agent back online before the run.
    sleep "$restart_s"
    before=$(audit_rows | wc -l)
    t0=$EPOCHREALTIME
    set +e
    "${prefix[@]}" "$bin/zelcli" --server "$url" --user operator --password-file "$work/password" \
        --output json --parallel "$k" "${wait_words[@]}" restartagent -m "@$names" -f \
        </dev/null >"$work/run.out" 2>"$work/run.err"
    rc=$?
    set -e
    t1=$EPOCHREALTIME
    audit_rows | tail -n +"$((before + 1))" >"$work/added"
    rows=$(wc -l <"$work/added")
    distinct=$(cut -f3 "$work/added" | sort -u | wc -l)
    seen=$(grep '"record":"target"' "$work/run.out" | grep -c '"seenBack":true' || true)
    floor=$(awk -v n="$n" -v k="$k" -v c="$command_s" -v r="$restart_s" -v w="$wait" \
        'BEGIN { rounds = int((n + k - 1) / k); printf "%.1f", rounds * (c + (w ? r : 0)) }')
    awk -v l="$label" -v k="$k" -v w="$wait" -v n="$n" -v a="$t0" -v b="$t1" -v f="$floor" \
        -v rows="$rows" -v d="$distinct" -v s="$seen" -v rc="$rc" \
        'BEGIN { t = b - a; printf "%s %d %d %d %.2f %s %.3f %d %d %d %d\n", l, k, w, n, t, f, t / f, rows, d, s, rc }' \
        >>"$results"
    echo "  $(tail -1 "$results")" >&2
    if [ "$rc" != 0 ] || [ "$rows" != "$n" ] || [ "$distinct" != "$n" ] ||
        { [ "$wait" = 1 ] && [ "$seen" != "$n" ]; }; then
        echo "fleet.sh: the run at --parallel $k (wait $wait) did not restart each agent once:" \
            "exit $rc, $rows audit rows, $distinct agents, $seen seen back; $(head -c 300 "$work/run.err")" >&2
    fi
}

# The look-ups alone: a plan of the same command (nothing is sent but them).
plan_run() {
    local label="$1" prefix=("${@:2}") t0 t1
    t0=$EPOCHREALTIME
    "${prefix[@]}" "$bin/zelcli" --server "$url" --user operator --password-file "$work/password" \
        --plan restartagent -m "@$work/names" </dev/null >/dev/null 2>"$work/run.err" || true
    t1=$EPOCHREALTIME
    awk -v l="$label" -v a="$t0" -v b="$t1" -v n="$agents" 'BEGIN { printf "%s %d %.2f\n", l, n, b - a }' >>"$work/plans"
}
: >"$work/plans"

echo "fleet.sh: $agents agents, command ${command_s} s, restart ${restart_s} s, over loopback" >&2
start_server 127.0.0.1:0
plan_run loopback
for k in $parallel_list; do
    for wait in 0 1; do
        if [ "$k" = 1 ]; then
            one_run loopback "$k" "$wait" "$work/names-serial"
        else
            one_run loopback "$k" "$wait" "$work/names"
        fi
    done
done
stop_server

# The pid a daemon writes to FILE once it runs (it may come after the daemon's
# parent has ended).
daemon_pid() {
    local file="$1" i
    for ((i = 0; i < 100; i++)); do
        if [ -s "$file" ]; then
            cat "$file"
            return 0
        fi
        sleep 0.05
    done
    echo "fleet.sh: no pid in $file" >&2
    return 1
}

# Two network namespaces joined by two vde switches with a wirefilter between
# them that delays each frame 5 ms, each way.
delayed=skipped
delay_note=""
if [ "$(id -u)" != 0 ]; then
    delay_note="skipped: not root (network namespaces need it)"
elif ! command -v vde_switch >/dev/null || ! command -v wirefilter >/dev/null ||
    ! command -v vde_plug2tap >/dev/null; then
    delay_note="skipped: vde2 (vde_switch, wirefilter, vde_plug2tap) is not installed"
else
    a="zelfleetA$$"
    b="zelfleetB$$"
    ip netns add "$a" && netns+=("$a")
    ip netns add "$b" && netns+=("$b")
    vde_switch -s "$work/swA" -d -p "$work/swA.pid"
    daemon_pid "$work/swA.pid" >/dev/null
    vde_switch -s "$work/swB" -d -p "$work/swB.pid"
    daemon_pid "$work/swB.pid" >/dev/null
    wirefilter -v "$work/swA:$work/swB" -d 5 --daemon --pidfile "$work/wf.pid"
    daemon_pid "$work/wf.pid" >/dev/null
    ip netns exec "$a" vde_plug2tap -s "$work/swA" -d -P "$work/tapA.pid" zeltapA
    daemon_pid "$work/tapA.pid" >/dev/null
    ip netns exec "$b" vde_plug2tap -s "$work/swB" -d -P "$work/tapB.pid" zeltapB
    daemon_pid "$work/tapB.pid" >/dev/null
    ip netns exec "$a" sh -c 'ip link set lo up; ip addr add 10.213.0.1/24 dev zeltapA; ip link set zeltapA up'
    ip netns exec "$b" sh -c 'ip link set lo up; ip addr add 10.213.0.2/24 dev zeltapB; ip link set zeltapB up'
    echo "fleet.sh: the same at 50 in flight, zelcli and zelsim in two namespaces, 5 ms each way" >&2
    start_server 10.213.0.2:0 ip netns exec "$b"
    plan_run delayed ip netns exec "$a"
    for wait in 0 1; do
        one_run delayed 50 "$wait" "$work/names" ip netns exec "$a"
    done
    stop_server
    delayed=measured
fi

# ---------------------------------------------------------------------------
# The report

echo
echo "Rolling runs: zelcli --parallel K [--wait] restartagent -m @NAMES -f over HTTP"
echo "  zelsim serve --command-seconds $command_s --restart-seconds $restart_s; floor = ceil(N/K) x ($command_s + $restart_s) s with --wait, ceil(N/K) x $command_s s without"
echo "  rows: audit rows the run added (one per agent); agents: distinct agents among them; seen: target records with seenBack true"
printf "%-9s %4s %5s %5s %9s %8s %6s %6s %7s %5s %3s\n" link K wait N seconds floor ratio rows agents seen rc
awk '{ printf "%-9s %4d %5s %5d %9.2f %8.1f %6.3f %6d %7d %5s %3d\n", $1, $2, ($3 ? "yes" : "no"), $4, $5, $6, $7, $8, $9, ($3 ? $10 : "-"), $11 }' "$results"
if [ "$serial_agents" != "$agents" ]; then
    echo "  --parallel 1 ran on the first $serial_agents agents (all $agents one at a time would take about $(awk -v n="$agents" -v c="$command_s" -v r="$restart_s" 'BEGIN { printf "%.0f", n * (c + r) }') s with --wait)"
fi
if [ "$delayed" = skipped ]; then
    echo "delayed   50: $delay_note"
fi
echo "The look-ups alone (a plan of the same command: its walk sends them one after the other)"
awk '{ printf "  %-9s %5d agents: %.2f s\n", $1, $2, $3 }' "$work/plans"
echo
echo "Target"
awk -v limit=1.3 '$1 == "loopback" && $2 == 50 && $3 == 1 {
    ok = $7 <= limit && $8 == $4 && $9 == $4 && $10 == $4 && $11 == 0
    printf "  --parallel 50 --wait on %d agents within %.1f x the floor of %.0f s, each restarted once and seen back: %.2f s = %.3f x, %s\n", $4, limit, $6, $5, $7, (ok ? "met" : "not met")
}
$1 == "delayed" && $3 == 1 {
    printf "  the same over the delayed link (measured, no target): %.2f s = %.3f x\n", $5, $7
}' "$results"
}
