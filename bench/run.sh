#!/usr/bin/env bash
# Benchmarks of the real run, measured side by side in one run on this machine
# (see bench/README.md for what each figure means).
#
#   bench/run.sh [--quick] [--runs R] [--bound S] [--build DIR]
#
#   --quick    no 10,000-target runs over HTTP, shorter in-process benchmarks
#   --runs R   timed runs of each whole command (default 3; the median counts;
#              a command slower than 10 s is run once)
#   --bound S  seconds one whole command may take before it is stopped and
#              shown as "over" (default 120)
#   --build D  the build tree (default build; configured and built if needed)
#   --sizes L  the target counts, e.g. "1 100" (default "1 100 1000 10000")
#
# What it does: builds the tree; makes a random password for this run only
# (kept in a mode-600 file in a temporary directory, removed at the end) and
# its hash with `zelsim hash-password`; writes sites of 1, 100, 1,000 and
# 10,000 hosts with zel-bench-site; restarts 1..10,000 agents by -m and one
# agent managing 1..10,000 systems by -n -t, embedded and over loopback
# against `zelsim serve` on 127.0.0.1 (a free port), each against the raw
# client sending the same statements; then a 2-core server under 8 clients,
# the in-process benchmarks, and the plug-in's share of a run.
# The whole script is one block, read before it runs, so that editing the
# file during a run does not change the run.
{
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
runs=3
bound=120
build=build
size_list="1 100 1000 10000"
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) quick=1 ;;
        --runs) runs="$2"; shift ;;
        --bound) bound="$2"; shift ;;
        --build) build="$2"; shift ;;
        --sizes) size_list="$2"; shift ;;
        -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
        *) echo "run.sh: unknown option $1 (see bench/run.sh --help)" >&2; exit 2 ;;
    esac
    shift
done

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j8 >/dev/null
bin="$build/bin"
for tool in zelcli zelsim zel-bench-site zel-bench-raw zel-bench-plugin zel-bench-server; do
    if [ ! -x "$bin/$tool" ]; then
        echo "run.sh: $bin/$tool was not built (needs ZEL_BUILD_SERVER, ZEL_BUILD_CLI and ZEL_BUILD_BENCH)" >&2
        exit 1
    fi
done

. bench/common.sh
bench_work zel-bench
bench_login

read -r -a sizes <<<"$size_list"
http_sizes=()
for n in "${sizes[@]}"; do
    if [ "$quick" = 0 ] || [ "$n" -lt 10000 ]; then
        http_sizes+=("$n")
    fi
done
bench_time=0.5
[ "$quick" = 1 ] && bench_time=0.1

# ---------------------------------------------------------------------------
# Timing: wall seconds of one command, its output thrown away.

# Prints the wall seconds of "$@" (stdin empty, output discarded) and its exit
# status; a command stopped at the bound shows "over".
time_once() {
    local t0 t1 rc
    t0=$EPOCHREALTIME
    set +e
    timeout "$bound" "$@" </dev/null >/dev/null 2>"$work/last.err"
    rc=$?
    set -e
    t1=$EPOCHREALTIME
    if [ "$rc" = 124 ]; then
        echo "over $rc"
    else
        awk -v a="$t0" -v b="$t1" -v rc="$rc" 'BEGIN { printf "%.6f %d\n", b - a, rc }'
    fi
}

median() {
    tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : "over") }'
}

# Times A (zelcli), B (the raw client) and, when given, C (the raw client
# with zelcli's connection policy) in turn, A B C A B C ..., and sets
# set_times to "MEDIAN_A MEDIAN_B RC_A MEDIAN_C" (C "-" when not given). The
# commands are given as strings of words.
set_times=""
time_set() {
    local a_words="$1" b_words="$2" c_words="${3:-}" a_all="" b_all="" c_all="" a b c
    local rc_a=0 rc=0 i
    for ((i = 0; i < runs; i++)); do
        # shellcheck disable=SC2086
        read -r a rc_a < <(time_once $a_words)
        a_all+=" $a"
        if [ "$a" = over ]; then
            b_all=" over"  # no yardstick for a run that did not end
            c_all=" over"
            break
        fi
        # shellcheck disable=SC2086
        read -r b rc < <(time_once $b_words)
        b_all+=" $b"
        check_raw "$rc"
        if [ -n "$c_words" ]; then
            # shellcheck disable=SC2086
            read -r c rc < <(time_once $c_words)
            c_all+=" $c"
            check_raw "$rc"
        fi
        if awk -v t="$a" 'BEGIN { exit !(t > 10) }'; then
            break
        fi
    done
    set_times="$(echo "$a_all" | median) $(echo "$b_all" | median) $rc_a"
    if [ -n "$c_words" ]; then
        set_times+=" $(echo "$c_all" | median)"
    else
        set_times+=" -"
    fi
}

check_raw() {
    if [ "$1" != 0 ]; then
        echo "run.sh: the raw client failed (exit $1): $(head -c 300 "$work/last.err")" >&2
    fi
}

# ---------------------------------------------------------------------------
# Sites, names and statements

site_of() { echo "$work/site-$1.json"; }

make_site() {
    local n="$1"
    "$bin/zel-bench-site" site --hosts "$n" --hash-file "$work/hash" >"$(site_of "$n")"
    "$bin/zel-bench-site" names --hosts "$n" >"$work/names-$n"
}

mapfile -t manager < <("$bin/zel-bench-site" manager)

# The command words of a road: m (N names by -m) or nt (-n NODE -t TYPE).
road_words() {
    local road="$1" n="$2"
    if [ "$road" = m ]; then
        echo "restartagent -m $(tr '\n' ' ' <"$work/names-$n") -f"
    else
        echo "restartagent -n ${manager[0]} -t ${manager[1]} -f"
    fi
}

# Runs the command once embedded with the detail trace on and keeps the
# statements it sent, one a line, in $work/statements-ROAD-N. The requests of
# a run are these statements and the one permission check zelcli makes.
trace_statements() {
    local road="$1" n="$2" trace="$work/trace"
    rm -f "$trace"
    # shellcheck disable=SC2046
    ZEL_TRACE=0x01 ZEL_TRACE_FILE="$trace" "$bin/zelcli" --server "embedded:$(site_of "$n")" \
        $(road_words "$road" "$n") </dev/null >/dev/null 2>&1 || true
    sed -n 's/.* sendStatement run_loop\.cpp:[0-9]* sending \[\(.*\)\]$/\1/p' "$trace" \
        >"$work/statements-$road-$n"
    rm -f "$trace"
}

requests_of() { echo $(($(wc -l <"$work/statements-$1-$2") + 1)); }

# ---------------------------------------------------------------------------
# The server over loopback

port=""
start_server() {
    local site="$1" pin="${2:-}" out="$work/serve.out" i
    : >"$out"
    if [ -n "$pin" ]; then
        taskset -c "$pin" "$bin/zelsim" serve --site "$site" --listen 127.0.0.1:0 \
            >"$out" 2>"$work/serve.err" &
    else
        "$bin/zelsim" serve --site "$site" --listen 127.0.0.1:0 >"$out" 2>"$work/serve.err" &
    fi
    server_pid=$!
    bench_listening "$out" 60 run.sh
    first_login
}

# One permission check right after the server starts, so that the first
# timed command does not alone pay the login's one full verification; its
# time is kept as the cost of a first login.
first_logins="$work/first-logins"
first_login() {
    local t rc
    read -r t rc < <(time_once $(raw_http) --statements /dev/null --authorize)
    check_raw "$rc"
    echo "$t" >>"$first_logins"
}

http_login() {
    echo "--server http://127.0.0.1:$port --user operator --password-file $work/password"
}
raw_http() {
    echo "$bin/zel-bench-raw --url http://127.0.0.1:$port/soap --user operator --password-file $work/password"
}

# ---------------------------------------------------------------------------
# Whole runs

results="$work/results"
: >"$results"

# Records one row: MODE ROAD N REQUESTS ZELCLI_S RAW_S RC RAW_ONCE_S
whole_run() {
    local mode="$1" road="$2" n="$3" a b c=""
    local statements="$work/statements-$road-$n"
    if [ "$mode" = embedded ]; then
        a="$bin/zelcli --server embedded:$(site_of "$n") $(road_words "$road" "$n")"
        b="$bin/zel-bench-raw --site $(site_of "$n") --statements $statements --authorize"
    else
        a="$bin/zelcli $(http_login) $(road_words "$road" "$n")"
        b="$(raw_http) --statements $statements --authorize"
        c="$b --fresh-deployments"
    fi
    time_set "$a" "$b" "$c"
    echo "$mode $road $n $(requests_of "$road" "$n") $set_times" >>"$results"
    echo "  $mode -$road $n: $(tail -1 "$results" | cut -d' ' -f5-)" >&2
}

echo "run.sh: whole runs (zelcli and the raw client, $runs runs each, median)" >&2
for n in "${sizes[@]}"; do
    make_site "$n"
    for road in m nt; do
        trace_statements "$road" "$n"
        whole_run embedded "$road" "$n"
    done
    for h in "${http_sizes[@]}"; do
        if [ "$h" = "$n" ]; then
            start_server "$(site_of "$n")"
            for road in m nt; do
                whole_run http "$road" "$n"
            done
            stop_server
        fi
    done
done

# ---------------------------------------------------------------------------
# A 2-core server under 8 clients sending node look-ups

largest=${http_sizes[-1]}
grep "WHERE NODE='" "$work/statements-m-$largest" >"$work/node-lookups"
start_server "$(site_of "$largest")" 0,1
client_cpus=""
if [ "$(nproc)" -ge 4 ]; then
    client_cpus="2-$(($(nproc) - 1))"
fi
echo "run.sh: 2-core server (cpus 0,1), 8 and then 32 clients for 5 s each" >&2
# shellcheck disable=SC2046
throughput=$(${client_cpus:+taskset -c "$client_cpus"} $(raw_http) \
    --statements "$work/node-lookups" --clients 8 --seconds 5 || true)
# shellcheck disable=SC2046
throughput32=$(${client_cpus:+taskset -c "$client_cpus"} $(raw_http) \
    --statements "$work/node-lookups" --clients 32 --seconds 5 || true)
server_peak=$(sed -n 's/^VmHWM:[[:space:]]*//p' "/proc/$server_pid/status" 2>/dev/null || true)
stop_server

# ---------------------------------------------------------------------------
# In-process benchmarks

echo "run.sh: in-process benchmarks" >&2
"$bin/zel-bench-plugin" --benchmark_min_time="$bench_time" --benchmark_format=csv \
    2>/dev/null >"$work/plugin.csv"
"$bin/zel-bench-server" --benchmark_min_time="$bench_time" --benchmark_format=csv \
    2>/dev/null >"$work/server.csv"

# The plug-in's share of the instructions of an embedded -m run of 100 agents,
# when valgrind is at hand: the plug-in and its runtime's own instructions.
share_ir=""
# The largest size run up to 1,000 (100 with --quick).
share_cap=1000
[ "$quick" = 1 ] && share_cap=100
share_n=${sizes[0]}
for n in "${sizes[@]}"; do
    if [ "$n" -le "$share_cap" ] && [ "$n" -gt "$share_n" ]; then
        share_n=$n
    fi
done
if command -v valgrind >/dev/null; then
    echo "run.sh: instruction share under callgrind (-m $share_n, embedded)" >&2
    # shellcheck disable=SC2046
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
        "$bin/zelcli" --server "embedded:$(site_of "$share_n")" $(road_words m "$share_n") \
        </dev/null >/dev/null 2>&1 || true
    # Self instructions per object: "ob=" sets the object of the costs that
    # follow, "cob=" names one too; the cost line after "calls=" is the call's
    # inclusive cost and is not counted again.
    awk '
        /^c?ob=/ { line = $0; own = (substr(line, 1, 3) == "ob=");
                   sub(/^c?ob=/, "", line); id = line; sub(/ .*/, "", id); name = line;
                   sub(/^\([0-9]+\) ?/, "", name);
                   if (name != "") names[id] = name; else name = (id in names) ? names[id] : id;
                   if (own) ob = name; next }
        /^(fn|fl|fi|fe|cfi|cfl|cfn)=/ { next }
        /^calls=/ { skip = 1; next }
        /^[0-9+*-]/ { if (skip) { skip = 0; next } total += $2; per[ob] += $2; next }
        END { for (o in per) { n = o; sub(/.*\//, "", n); printf "%.2f %s\n", 100 * per[o] / total, n } }' \
        "$work/callgrind.out" | sort -rn >"$work/callgrind.objects"
    share_ir=$(awk '$2 ~ /^lib(restartagent|zelrt)\.so/ { s += $1 } END { printf "%.2f", s }' \
        "$work/callgrind.objects")
fi

# ---------------------------------------------------------------------------
# Report

# Google Benchmark csv: name,iterations,real_time,cpu_time,time_unit,...
bench_ns() {
    awk -F, -v name="\"$2\"" '$1 == name {
        f = ($5 ~ /ms/) ? 1e6 : ($5 ~ /us/) ? 1e3 : ($5 ~ /^"?s"?$/) ? 1e9 : 1;
        printf "%.0f", $3 * f }' "$1"
}

echo
echo "Whole runs (wall seconds: median of up to $runs; requests: statements sent + 1 permission check)"
echo "  raw: the raw client over one keep-alive connection (in process for embedded);"
echo "  once: the raw client sending each deployment over a connection of its own, as zelcli does"
printf '%-9s %-4s %6s %8s %9s %9s %10s %10s %6s %9s %6s %4s\n' mode road N requests zelcli_s \
    raw_s zelcli_us/rq raw_us/rq ratio once_us/rq ratio rc
while read -r mode road n req a b rc c; do
    awk -v mode="$mode" -v road="-$road" -v n="$n" -v req="$req" -v a="$a" -v b="$b" -v rc="$rc" \
        -v c="$c" '
        function per(t) { return (t == "over" || t == "-") ? t : sprintf("%.1f", t * 1e6 / req) }
        function ratio(x, y) { return (x == "over" || y == "over" || y == "-") ? "-" : sprintf("%.2f", x / y) }
        function secs(t) { return (t == "over") ? t : sprintf("%.3f", t) }
        BEGIN {
            printf "%-9s %-4s %6s %8s %9s %9s %10s %10s %6s %9s %6s %4s\n", mode, road, n, req,
                secs(a), secs(b), per(a), per(b), ratio(a, b), per(c), ratio(a, c), rc
        }'
done <"$results"
if [ -s "$first_logins" ]; then
    echo "  a first login after the server starts (one permission check, full verification): $(median <"$first_logins" | awk '{ printf "%.1f ms", $1 * 1e3 }') (median of $(wc -l <"$first_logins") starts)"
fi

echo
echo "Growth from 1,000 to 10,000 targets (time(10,000) / time(1,000); requests ratio)"
for mode in embedded http; do
    for road in m nt; do
        r1=$(awk -v m="$mode" -v r="$road" '$1 == m && $2 == r && $3 == 1000 { print $4, $5 }' "$results")
        r2=$(awk -v m="$mode" -v r="$road" '$1 == m && $2 == r && $3 == 10000 { print $4, $5 }' "$results")
        if [ -n "$r1" ] && [ -n "$r2" ]; then
            awk -v m="$mode" -v r="-$road" -v one="$r1" -v two="$r2" 'BEGIN {
                split(one, x, " "); split(two, y, " ");
                if (x[2] == "over" || y[2] == "over") { printf "  %-9s %-4s  over the bound\n", m, r; exit }
                printf "  %-9s %-4s  %6.1fx  (requests %.1fx)\n", m, r, y[2] / x[2], y[1] / x[1] }'
        else
            printf '  %-9s %-4s  not run\n' "$mode" "-$road"
        fi
    done
done
for b in BM_RunByNames BM_RunByNode; do
    awk -v b="$b" -v one="$(bench_ns "$work/plugin.csv" "$b/1000")" \
        -v two="$(bench_ns "$work/plugin.csv" "$b/10000")" \
        'BEGIN { if (one > 0) printf "  plug-in   %-14s %6.1fx (in process)\n", b, two / one }'
done
# The embedded runs less the plug-in's own time in process.
for road in m nt; do
    bname=BM_RunByNames
    [ "$road" = nt ] && bname=BM_RunByNode
    w1=$(awk -v r="$road" '$1 == "embedded" && $2 == r && $3 == 1000 { print $5 }' "$results")
    w2=$(awk -v r="$road" '$1 == "embedded" && $2 == r && $3 == 10000 { print $5 }' "$results")
    if [ -n "$w1" ] && [ -n "$w2" ] && [ "$w1" != over ] && [ "$w2" != over ]; then
        awk -v r="-$road" -v w1="$w1" -v w2="$w2" -v p1="$(bench_ns "$work/plugin.csv" "$bname/1000")" \
            -v p2="$(bench_ns "$work/plugin.csv" "$bname/10000")" 'BEGIN {
            printf "  embedded  %-4s  %6.1fx  without the plug-in'"'"'s own time\n", r, (w2 - p2 / 1e9) / (w1 - p1 / 1e9) }'
    fi
done

echo
echo "2-core zelsim (taskset -c 0,1), node look-ups on the $largest-host site:"
echo "  8 clients:  $throughput"
echo "  32 clients: $throughput32"
echo "  the server's peak resident memory: ${server_peak:-unknown}"

echo
echo "Plug-in's share of a run"
for n in 1000 10000; do
    for road in m nt; do
        bname=BM_RunByNames
        [ "$road" = nt ] && bname=BM_RunByNode
        whole=$(awk -v r="$road" -v n="$n" '$1 == "embedded" && $2 == r && $3 == n { print $5 }' "$results")
        inproc=$(bench_ns "$work/plugin.csv" "$bname/$n")
        if [ -n "$whole" ] && [ "$whole" != over ] && [ -n "$inproc" ]; then
            awk -v r="-$road" -v n="$n" -v w="$whole" -v p="$inproc" 'BEGIN {
                printf "  %-4s %6s: plug-in in process %.3f ms of an embedded run of %.3f s = %.2f %%\n",
                    r, n, p / 1e6, w, 100 * p / 1e9 / w }'
        fi
    done
done
if [ -n "$share_ir" ]; then
    echo "  instructions (callgrind, -m $share_n embedded): plug-in and its runtime $share_ir %; largest shares:"
    head -6 "$work/callgrind.objects" | awk '{ printf "    %6.2f %%  %s\n", $1, $2 }'

fi

echo
echo "What the plug-in keeps on purpose, and its cost (in process)"
for n in 1000 10000; do
    awk -v n="$n" -v exact="$(bench_ns "$work/plugin.csv" "BM_ExactGrowthAppend/$n")" \
        -v dbl="$(bench_ns "$work/plugin.csv" "BM_DoublingAppend/$n")" \
        -v argv="$(bench_ns "$work/plugin.csv" "BM_ArgvHandling/$n")" \
        -v run="$(bench_ns "$work/plugin.csv" "BM_RunByNames/$n")" 'BEGIN {
        printf "  array growing by exactly what is asked, %5d names: %.3f ms (doubling: %.3f ms, %.0fx); argv handling %.3f ms = %.0f %% of the plug-in'"'"'s -m run\n",
            n, exact / 1e6, dbl / 1e6, exact / dbl, argv / 1e6, 100 * argv / run }'
done
awk -F, '$1 ~ /"BM_AgentRecords\/(1000|10000)"/ {
    gsub(/"/, "", $1); sub(/BM_AgentRecords\//, "", $1);
    printf "  fixed-width agent records, %5d targets: %.1f ms to make, %.1f MB (9,684 bytes each)\n",
        $1, $3 / 1e6, $1 * 9684 / 1e6 }' "$work/plugin.csv"

echo
echo "Server in process (ns per request; zel-bench-server)"
for b in BM_NodeLookup BM_HostLookup BM_ManagedByAgentLookup BM_Deployment; do
    awk -v b="$b" -v one="$(bench_ns "$work/server.csv" "$b/1000")" \
        -v two="$(bench_ns "$work/server.csv" "$b/10000")" \
        'BEGIN { printf "  %-24s 1,000 hosts %10d  10,000 hosts %10d  growth %.1fx\n", b, one, two, two / one }'
done
awk -v one="$(bench_ns "$work/server.csv" "BM_SiteLoad/1000")" \
    -v two="$(bench_ns "$work/server.csv" "BM_SiteLoad/10000")" \
    'BEGIN { printf "  %-24s 1,000 hosts %7.1f ms  10,000 hosts %7.1f ms  growth %.1fx\n", "BM_SiteLoad", one / 1e6, two / 1e6, two / one }'

echo
echo "Targets"
m1000=$(awk '$1 == "http" && $2 == "m" && $3 == 1000 { print $5 }' "$results")
awk -v t="${m1000:-none}" 'BEGIN {
    if (t == "none" || t == "over") printf "  -m 1,000 over loopback under 2 s: %s\n", (t == "none" ? "not run" : "over the bound, not met")
    else printf "  -m 1,000 over loopback under 2 s: %.3f s, %s\n", t, (t < 2 ? "met" : "not met") }'
worst=$(awk '{ t[$1 " " $2 " " $3] = $5 }
    END { for (k in t) { split(k, p, " "); if (p[3] != 1000 || !((p[1] " " p[2] " 10000") in t)) continue;
              o = t[p[1] " " p[2] " 10000"];
              if (o == "over" || t[k] == "over") { over = 1; continue }
              if (o / t[k] > w) w = o / t[k] }
          if (over) print "over"; else if (w) printf "%.1f", w }' "$results")
awk -v w="${worst:-}" -v q="$quick" 'BEGIN {
    if (w == "") print "  growth 1,000 -> 10,000 at most 11x: not measured"
    else if (w == "over") print "  growth 1,000 -> 10,000 at most 11x: a run was over the bound, not met"
    else printf "  growth 1,000 -> 10,000 at most 11x on every road measured%s: worst %.1fx, %s\n",
        (q ? " (embedded only: --quick)" : ""), w, (w <= 11 ? "met" : "not met") }'
ratio=$(awk '$1 == "http" && $5 != "over" && $6 != "over" && $3 >= 100 { r = $5 / $6; if (r > w) w = r }
    END { if (w) printf "%.2f", w }' "$results")
ratio_once=$(awk '$1 == "http" && $5 != "over" && $8 != "over" && $8 != "-" && $3 >= 100 { r = $5 / $8; if (r > w) w = r }
    END { if (w) printf "%.2f", w }' "$results")
awk -v r="${ratio:-}" -v o="${ratio_once:-}" 'BEGIN {
    if (r == "") print "  zelcli per request at most 1.5x the raw client: not measured"
    else printf "  zelcli per request at most 1.5x the raw client (http, 100 targets and up): worst %.2fx, %s (%.2fx against the raw client with zelcli'"'"'s connection per deployment)\n",
        r, (r <= 1.5 ? "met" : "not met"), o }'
rate=$(echo "$throughput" | sed -n 's/.*per_second=\([0-9.]*\).*/\1/p')
awk -v r="${rate:-0}" 'BEGIN { printf "  2-core server, 8 clients, at least 5,000 node look-ups/s: %.0f/s, %s\n",
    r, (r >= 5000 ? "met" : "not met") }'
exit
}
