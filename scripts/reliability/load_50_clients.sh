#!/bin/sh
# Many zelcli runs at once against one zelsim serve on loopback: each restarts
# an agent of its own, and the audit must show every command exactly once,
# none lost and none doubled. Prints the runs (and the most that were under
# way at the same moment), the runs that failed, the commands audited, the
# duplicates and the wall time; exits 1 when any run failed or the audit
# differs. Bounded: each run is stopped after 120 s.
#
#   scripts/reliability/load_50_clients.sh BUILD_DIR [CLIENTS]   (default 50)
set -eu
build=${1:?usage: load_50_clients.sh BUILD_DIR [CLIENTS]}
clients=${2:-50}
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
umask 077

# A site of CLIENTS hosts, each an operating-system agent and one database
# agent, and the demo site's logins.
{
    printf '{"hub": "HUB_zelsim", "hostaddr_form": "text", "hosts": [\n'
    i=1
    while [ "$i" -le "$clients" ]; do
        h=$(printf 'h%03d' "$i")
        [ "$i" -gt 1 ] && printf ',\n'
        printf '{"name": "%s", "address": "tcp:10.1.%d.%d:7100", "agents": [' "$h" $((i / 250)) $((i % 250 + 1))
        printf '{"product": "VQ", "node": "%s:VQ", "online": true, "version": "06.30.04"},' "$h"
        printf '{"product": "DB", "node": "%s:DB", "online": true, "version": "08.01.02"}]}' "$h"
        i=$((i + 1))
    done
    printf '\n],\n"users": '
    sed -n '/"users"/,$p' "$here/examples/demo-site.json" | sed '1s/.*"users": //'
} > "$work/site.json"
# The operator's demo login, kept off the command line and out of the environment.
printf 'operator-demo' > "$work/password"

"$build/bin/zelsim" serve --site "$work/site.json" --db "$work/state.sqlite" \
    --listen 127.0.0.1:0 > "$work/out" 2> "$work/err" &
server=$!
for _ in $(seq 150); do
    grep -q listening "$work/out" 2>/dev/null && break
    sleep 0.1
done
grep -q listening "$work/out" || { cat "$work/err" >&2; exit 1; }
url="http://$(sed -n 's/^listening on //p' "$work/out")/soap"

start=$(date +%s.%N)
runs=
i=1
while [ "$i" -le "$clients" ]; do
    h=$(printf 'h%03d' "$i")
    (
        date +%s.%N > "$work/run.$h.began"
        status=0
        env -i PATH=/usr/bin:/bin HOME="$work" LC_ALL=C ZEL_USER=operator \
            ZEL_PASSWORD_FILE="$work/password" \
            timeout 120 "$build/bin/zelcli" --server "$url" restartagent -m "$h:DB" -f \
            > "$work/run.$h.out" 2>&1 || status=$?
        echo "$status" > "$work/run.$h.rc"
        date +%s.%N > "$work/run.$h.ended"
    ) &
    runs="$runs $!"
    i=$((i + 1))
done
for run in $runs; do
    wait "$run" || true
done
end=$(date +%s.%N)

kill "$server"
wait "$server" || true
server=
"$build/bin/zelsim" audit --db "$work/state.sqlite" > "$work/audit"

failed=0
for f in "$work"/run.*.rc; do
    [ "$(cat "$f")" = 0 ] || {
        failed=$((failed + 1))
        h=$(basename "$f" .rc)
        echo "failed: ${h#run.} (status $(cat "$f")): $(head -c 300 "$work/${h}.out")" >&2
    }
done
# The commands audited, one row each: target, the node it went through (the
# host's operating-system agent), product, command, result.
tail -n +2 "$work/audit" | cut -f3,4,5,6,7 | sort > "$work/audited"
commands=$(wc -l < "$work/audited")
duplicates=$(uniq -d "$work/audited" | wc -l)
expected=$(i=1; while [ "$i" -le "$clients" ]; do
    h=$(printf 'h%03d' "$i"); printf '%s:DB\t%s:VQ\tDB\tRESTART\t0\n' "$h" "$h"; i=$((i + 1)); done | sort)
if [ "$(cat "$work/audited")" = "$expected" ]; then same=yes; else same=no; fi
# The most runs that were under way at the same moment.
overlap=$(for h in "$work"/run.*.began; do
    printf '%s 1\n%s -1\n' "$(cat "$h")" "$(cat "${h%.began}.ended")"; done |
    sort -n -k1,1 -k2,2n | awk '{ n += $2; if (n > most) most = n } END { print most }')

printf 'load: %d runs started at once (at most %d under way together), %d failed, %d commands audited, %d duplicates, audit as expected: %s, wall %.2f s\n' \
    "$clients" "$overlap" "$failed" "$commands" "$duplicates" "$same" "$(awk "BEGIN { print $end - $start }")"
[ "$failed" = 0 ] && [ "$same" = yes ]
