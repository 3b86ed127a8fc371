#!/usr/bin/env bash
# What zelcli agents spends on fleets of growing size, side by side in one
# run: the rows listed, the seconds and zelcli's peak memory (maximum resident
# set) for sites of about 1,000, 10,000 and 100,000 rows served by zelsim over
# loopback, and each size's peak memory against the smallest one's. The
# listing reads the table in pages, so that the peak should not grow with the
# rows.
#
#   bench/agents_listing.sh [--build DIR]     default build
{
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift ;;
        -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
        *) echo "agents_listing.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j8 >/dev/null
bin="$build/bin"

work=$(mktemp -d /tmp/zel-bench-agents.XXXXXX)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

umask 077
head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$work/password"
echo >>"$work/password"
"$bin/zelsim" hash-password <"$work/password" >"$work/hash"

# zel-bench-site writes N hosts of two agents and one agent managing N
# systems: 3N + 2 rows.
printf '%-8s %8s %10s %12s %10s\n' hosts rows seconds "peak KiB" "peak/first"
first_peak=""
for hosts in 333 3333 33333; do
    "$bin/zel-bench-site" site --hosts "$hosts" --hash-file "$work/hash" >"$work/site.json"
    : >"$work/serve.out"
    "$bin/zelsim" serve --site "$work/site.json" --listen 127.0.0.1:0 >"$work/serve.out" \
        2>"$work/serve.err" &
    server_pid=$!
    port=""
    for ((i = 0; i < 600; i++)); do
        port=$(sed -n 's/.*listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/serve.out")
        [ -n "$port" ] && break
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$port" ]; then
        echo "agents_listing.sh: zelsim did not start:" >&2
        cat "$work/serve.err" >&2
        exit 1
    fi
    /usr/bin/time -f '%e %M' -o "$work/time" \
        "$bin/zelcli" --server "http://127.0.0.1:$port" --user operator \
        --password-file "$work/password" agents --output names >"$work/names"
    read -r seconds peak <"$work/time"
    rows=$(wc -l <"$work/names")
    [ -z "$first_peak" ] && first_peak=$peak
    printf '%-8s %8s %10s %12s %10s\n' "$hosts" "$rows" "$seconds" "$peak" \
        "$(awk -v a="$peak" -v b="$first_peak" 'BEGIN { printf "%.2f", a / b }')"
    kill "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
done
exit 0
}
