# What the benchmark scripts share, sourced once bin is set: a private work
# folder removed at the end, the zelsim they start and stop, and a login made
# for the run. A script that has more to undo at the end defines bench_undo.

server_pid=""

stop_server() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=""
    fi
}

bench_cleanup() {
    stop_server
    if declare -F bench_undo >/dev/null; then
        bench_undo
    fi
    rm -rf "$work"
}

# bench_work PREFIX: work, a new folder /tmp/PREFIX.XXXXXX, gone at exit.
bench_work() {
    work=$(mktemp -d "/tmp/$1.XXXXXX")
    trap bench_cleanup EXIT
    trap 'exit 130' INT TERM
}

# $work/password, random and readable by its owner only, and $work/hash, its
# hash for a site file. Leaves umask 077 for the files made after it.
bench_login() {
    umask 077
    head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$work/password"
    echo >>"$work/password"
    "$bin/zelsim" hash-password <"$work/password" >"$work/hash"
}

# bench_listening OUT SECONDS WHO: waits until the zelsim of server_pid says
# in OUT where it listens, and sets port; when it ends first or SECONDS pass,
# says so as WHO with zelsim's errors and exits.
bench_listening() {
    local out="$1" seconds="$2" who="$3" i
    port=""
    for ((i = 0; i < seconds * 100; i++)); do
        port=$(sed -n 's/.*listening on .*:\([0-9][0-9]*\)$/\1/p' "$out")
        if [ -n "$port" ]; then
            return 0
        fi
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.01
    done
    echo "$who: zelsim did not start:" >&2
    cat "$work/serve.err" >&2
    exit 1
}
