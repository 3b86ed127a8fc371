#!/bin/sh
# What zelsim serve's connection cap costs, and that many slow commands are
# served at once: the threads and memory of an idle server at
# --max-connections 64 and 256, then, on a site of HOSTS hosts (default 1,000)
# with --command-seconds 5, DEPLOYMENTS deployments (default 200) sent at once
# over connections of their own: whether every one was carried out before the
# first answer came back, and the server's threads and memory while it holds
# them. Not part of the test suite (figures depend on the machine); its
# figures are the ones quoted in server/README.md. Needs curl and sqlite3.
#
#   tests/server/connection_cap_measure.sh BUILD_DIR [HOSTS [DEPLOYMENTS]]
set -eu
build=${1:?usage: connection_cap_measure.sh BUILD_DIR [HOSTS [DEPLOYMENTS]]}
hosts=${2:-1000}
deployments=${3:-200}
command -v curl >/dev/null || { echo "connection_cap_measure.sh: needs curl" >&2; exit 2; }
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; wait; rm -rf "$work"' EXIT
umask 077

head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$work/password"
"$build/bin/zelsim" hash-password < "$work/password" > "$work/hash"
printf 'user = "operator:%s"\n' "$(cat "$work/password")" > "$work/login"
"$build/bin/zel-bench-site" site --hosts "$hosts" --hash-file "$work/hash" > "$work/site.json"

start() {
    rm -f "$work/state.sqlite"*
    "$build/bin/zelsim" serve --site "$work/site.json" --db "$work/state.sqlite" \
        --listen 127.0.0.1:0 "$@" > "$work/out" &
    server=$!
    for _ in $(seq 300); do
        grep -q listening "$work/out" 2>/dev/null && break
        sleep 0.1
    done
    url="http://$(sed -n 's/^listening on //p' "$work/out")/soap"
}
stop() {
    kill "$server"
    wait "$server" || true
    server=
}
cost() {
    awk '/^Threads:/ {t=$2} /^VmRSS:/ {r=$2} /^VmSize:/ {v=$2}
         END {printf "%s threads, resident %.1f MiB, virtual %.1f MiB", t, r/1024, v/1024}' \
        "/proc/$server/status"
}
post() {  # post FILE-OF-ENVELOPE OUT
    curl -s -K "$work/login" -H 'Content-Type: text/xml; charset=utf-8' \
        --data-binary "@$1" -o "$2" "$url"
}
envelope() {
    printf '<?xml version="1.0" encoding="UTF-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><zel:Select xmlns:zel="urn:zel:query:1"><zel:sql>%s</zel:sql></zel:Select></soap:Body></soap:Envelope>' "$1"
}

for cap in 64 256; do
    start --max-connections "$cap"
    sleep 0.5
    echo "idle, --max-connections $cap: $(cost)"
    stop
done

start --command-seconds 5
envelope "SELECT NODE FROM VXSRV.INODESTS WHERE NODE = 'h00001:VQ'" > "$work/look-up"
post "$work/look-up" "$work/look-up.out"  # the login is checked once, then remembered
i=1
while [ "$i" -le "$deployments" ]; do
    h=$(printf 'h%05d' "$i")
    envelope "SELECT RETVAL FROM ZEL.ZELDPLY WHERE TARGETMSN = '$h:LZ' AND NODEID = '$h:VQ' AND PRODUCT = 'LZ' AND COMMAND = 'RESTART'" > "$work/d$i"
    i=$((i + 1))
done
since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", b - a}'; }
began=$(date +%s.%N)
i=1
while [ "$i" -le "$deployments" ]; do
    (post "$work/d$i" "$work/d$i.part" && mv "$work/d$i.part" "$work/d$i.out") &
    i=$((i + 1))
done
carried=0
for _ in $(seq 500); do
    carried=$(sqlite3 "$work/state.sqlite" 'SELECT count(*) FROM AUDIT' 2>/dev/null || echo 0)
    [ "$carried" -ge "$deployments" ] && break
    sleep 0.01
done
answered=$(ls "$work" | grep -c '^d[0-9]*\.out$' || true)
echo "$deployments deployments at --command-seconds 5: $carried carried out after" \
    "$(since "$began") s with $answered answered: $(cost)"
wait_all() {
    for _ in $(seq 600); do
        [ "$(ls "$work" | grep -c '^d[0-9]*\.out$' || true)" -ge "$deployments" ] && return
        sleep 0.05
    done
}
wait_all
took=$(since "$began")
ok=$(grep -l '<RETVAL>0</RETVAL>' "$work"/d*.out | wc -l)
echo "all answered $took s after the first was sent; $ok with RETVAL 0"
stop
