#!/usr/bin/env bash
# What zelcli agents spends on fleets of growing size, side by side in one
# run: the rows listed, the seconds and zelcli's peak memory (maximum resident
# set) for sites of about 1,000, 10,000, 100,000 and 1,000,000 rows served by
# zelsim over loopback, and each size's peak memory against the smallest
# one's. Two listings per site: every row, and the systems of the one agent
# that manages N of them (--managed-by). The listing reads the table in pages,
# so that the peak should not grow with the rows, nor the seconds faster than
# the rows. up_s is the server's start, until it listens (the site loaded).
# The first listing of each server pays the first login's full check (about
# 0.1 s); with --runs 3 the median leaves it out.
#
#   bench/agents_listing.sh [--build DIR] [--sizes "H ..."] [--baseline DIR] [--bound S]
#                           [--runs R]
#
#   --build DIR     the build tree measured (default build; configured and built)
#   --sizes L       host counts of the sites (default "333 3333 33333 333333":
#                   3H + 2 rows, of which H managed by one agent)
#   --baseline DIR  a build tree of another commit (its bin/zelcli, bin/zelsim
#                   and lib/), measured on the same sites right before this one;
#                   the table then shows both, the speed-up, and whether both
#                   listed the same names
#   --bound S       seconds a listing may take before it is stopped and shown
#                   as "over" (default 1800)
#   --runs R        listings of each kind on each site with each build; the
#                   median's seconds count (default 1; a listing slower than
#                   60 s is run once)
# The whole script is one block, read before it runs, so that editing the
# file during a run does not change the run.
{
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
sizes="333 3333 33333 333333"
baseline=""
bound=1800
runs=1
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift ;;
        --sizes) sizes="$2"; shift ;;
        --baseline) baseline="$2"; shift ;;
        --bound) bound="$2"; shift ;;
        --runs) runs="$2"; shift ;;
        -h|--help) sed -n '2,28p' "$0"; exit 0 ;;
        *) echo "agents_listing.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
if [ -n "$baseline" ] && { [ ! -x "$baseline/bin/zelcli" ] || [ ! -x "$baseline/bin/zelsim" ]; }; then
    echo "agents_listing.sh: $baseline has no bin/zelcli and bin/zelsim" >&2
    exit 2
fi
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j8 >/dev/null
bin="$build/bin"

. bench/common.sh
bench_work zel-bench-agents
bench_login

# Serves the site with the zelsim of bin directory $1; sets port, and
# started to the seconds from the start to listening (the site loaded).
serve() {
    local since
    since=$(date +%s.%N)
    "$1/zelsim" serve --site "$work/site.json" --listen 127.0.0.1:0 >"$work/serve.out" \
        2>"$work/serve.err" &
    server_pid=$!
    bench_listening "$work/serve.out" 600 agents_listing.sh
    started=$(awk -v a="$since" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
}

# Lists with the zelcli of bin directory $1 into file $2, the filter words
# after; sets seconds (or "over" or "failed") and peak.
list_once() {
    local zelcli="$1/zelcli" out="$2"
    shift 2
    local rc=0
    /usr/bin/time -f '%e %M' -o "$work/time" timeout "$bound" \
        "$zelcli" --server "http://127.0.0.1:$port" --user operator \
        --password-file "$work/password" agents "$@" --output names >"$out" \
        2>"$work/list.err" || rc=$?
    read -r seconds peak < <(tail -n 1 "$work/time")
    if [ "$rc" -eq 124 ]; then
        seconds=over
    elif [ "$rc" -ne 0 ]; then
        echo "agents_listing.sh: zelcli agents $* ended with status $rc:" >&2
        cat "$work/list.err" >&2
        seconds=failed
    fi
}

# As list_once, up to $runs times; seconds is the median of the runs.
list() {
    local all=() r
    for ((r = 0; r < runs; r++)); do
        list_once "$@"
        case "$seconds" in over|failed) return 0 ;; esac
        all+=("$seconds")
        awk -v s="$seconds" 'BEGIN { exit !(s > 60) }' && break
    done
    seconds=$(printf '%s\n' "${all[@]}" | sort -g | awk '{ v[NR] = $1 } END {
        printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN {
        if (a + 0 > 0 && b + 0 > 0) printf "%.1fx", a / b; else printf "-" }'
}

# Both listings of the site with the programs of bin directory $1, into
# names.<listing>$2; sets seconds_<listing>$2 and peak_<listing>$2 (the
# listing's - as _), and started.
measure() {
    local listing
    serve "$1"
    for listing in all managed-by; do
        words=()
        [ "$listing" = managed-by ] && words=(--managed-by "$manager")
        list "$1" "$work/names.$listing$2" "${words[@]}"
        declare -g "seconds_${listing//-/_}$2=$seconds" "peak_${listing//-/_}$2=$peak"
    done
    stop_server
}

if [ -n "$baseline" ]; then
    printf '%-12s %8s %8s %8s %8s %10s %10s %8s %6s %10s %10s\n' listing hosts rows \
        before_up after_up before_s after_s speedup names "peak KiB" peak/first
else
    printf '%-12s %8s %8s %8s %10s %10s %10s\n' listing hosts rows up_s seconds "peak KiB" \
        peak/first
fi
first_peak=""
for hosts in $sizes; do
    "$bin/zel-bench-site" site --hosts "$hosts" --hash-file "$work/hash" >"$work/site.json"
    # The agent managing the systems: the manager's host (of its
    # operating-system agent's node) and the agent product.
    { read -r os_node; read -r product; } < <("$bin/zel-bench-site" manager)
    manager=${os_node%:*}:$product
    started_before=-
    if [ -n "$baseline" ]; then
        measure "$baseline/bin" _before
        started_before=$started
    fi
    measure "$bin" ""
    for listing in all managed-by; do
        key=${listing//-/_}
        seconds_var="seconds_$key"
        peak_var="peak_$key"
        seconds=${!seconds_var}
        peak=${!peak_var}
        rows=$(wc -l <"$work/names.$listing")
        [ -z "$first_peak" ] && first_peak=$peak
        relative=$(awk -v a="$peak" -v b="$first_peak" 'BEGIN { printf "%.2f", a / b }')
        if [ -n "$baseline" ]; then
            before_var="seconds_${key}_before"
            before=${!before_var}
            if [ "$before" = over ] || [ "$before" = failed ]; then
                same=-
            elif cmp -s "$work/names.${listing}_before" "$work/names.$listing"; then
                same=same
            else
                same=DIFFER
            fi
            printf '%-12s %8s %8s %8s %8s %10s %10s %8s %6s %10s %10s\n' "$listing" "$hosts" \
                "$rows" "$started_before" "$started" "$before" "$seconds" \
                "$(ratio "$before" "$seconds")" "$same" "$peak" "$relative"
        else
            printf '%-12s %8s %8s %8s %10s %10s %10s\n' "$listing" "$hosts" "$rows" "$started" \
                "$seconds" "$peak" "$relative"
        fi
    done
done
exit 0
}
