#!/usr/bin/env bash
# The whole address-space sweep of zelcli (the test suite runs a handful of
# its limits: OutOfMemory.* in out_of_memory_test.cpp). For every limit from
# FROM to TO KiB in steps of STEP, zelcli restarts ORDERS under `ulimit -v`,
# in embedded mode (text and JSON output) and against zelsim over HTTP, and
# each run is classed by its exit status and what it wrote on stderr:
#
#   clean      exit 0
#   oom        exit 71 and exactly the one line "zelcli: out of memory"
#   unknown    exit 73 and one line saying the command may have been carried out
#   no-start   exit 127 from the dynamic loader: the program never started
#   OTHER      anything else: printed in full
#
# Prints one table line per mode: the counts of each class, then every OTHER.
#
#   tests/e2e/out_of_memory_sweep.sh [BUILD_DIR] [FROM_KIB] [TO_KIB] [STEP_KIB]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
from=${2:-59000}
to=${3:-80000}
step=${4:-20}
zelcli=$build/bin/zelcli
zelsim=$build/bin/zelsim
work=$(mktemp -d)
trap 'kill "${server:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

# zelsim on a free port, for the HTTP mode.
"$zelsim" serve --site "$build/share/zel/examples/demo-site.json" --listen 127.0.0.1:0 \
    >"$work/server.out" 2>&1 &
server=$!
for _ in $(seq 100); do
    grep -q '^listening on' "$work/server.out" && break
    sleep 0.1
done
address=$(sed -n 's/^listening on //p' "$work/server.out")
(umask 077; printf 'operator-demo\n' >"$work/pw")

run() {  # limit, then zelcli's words
    local limit=$1
    shift
    (ulimit -v "$limit"; exec "$zelcli" "$@") >"$work/out" 2>"$work/err" </dev/null && rc=0 || rc=$?
}

class() {
    local lines
    lines=$(wc -l <"$work/err")
    case $rc in
        0) echo clean ;;
        71) [ "$lines" = 1 ] && [ "$(cat "$work/err")" = "zelcli: out of memory" ] \
                && echo oom || echo OTHER ;;
        73) [ "$lines" = 1 ] && grep -q 'may have been carried out' "$work/err" \
                && echo unknown || echo OTHER ;;
        127) echo no-start ;;
        *) echo OTHER ;;
    esac
}

sweep() {  # mode name, then zelcli's words
    local mode=$1
    shift
    local -A count=()
    local others=""
    for ((limit = from; limit <= to; limit += step)); do
        run "$limit" "$@"
        local c
        c=$(class)
        count[$c]=$((${count[$c]:-0} + 1))
        if [ "$c" = OTHER ]; then
            others+="    $limit KiB: exit $rc: $(tr '\n' '|' <"$work/err" | cut -c1-200)"$'\n'
        fi
    done
    printf '%-14s' "$mode"
    for c in clean oom unknown no-start OTHER; do
        printf ' %s=%s' "$c" "${count[$c]:-0}"
    done
    echo
    printf '%s' "$others"
}

echo "zelcli under ulimit -v from $from to $to KiB, every $step KiB"
sweep embedded --server embedded restartagent -m ORDERS -f
sweep embedded-json --output json --server embedded restartagent -m ORDERS -f
sweep http --server "http://$address" --user operator --password-file "$work/pw" \
    restartagent -m ORDERS -f
