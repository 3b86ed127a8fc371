#!/bin/sh
# The worst statements a logged-in client can send to zelsim serve, each with
# the time its answer took and the fault it got; then a plain request sent
# while the first runs again. Not part of the test suite (times depend on the
# machine); its figures are the ones quoted for the statement budget. The demo
# site has 12 node rows.
#
#   tests/server/worst_case_statements.sh BUILD_DIR [--statement-timeout SECONDS]
set -eu
build=${1:?usage: worst_case_statements.sh BUILD_DIR [zelsim serve options]}
shift
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
umask 077
# The demo site's viewer login, kept off the command line.
printf 'user = "viewer:viewer-demo"\n' > "$work/login"

"$build/bin/zelsim" serve --site "$here/examples/demo-site.json" --listen 127.0.0.1:0 "$@" \
    > "$work/out" &
server=$!
for _ in $(seq 100); do
    grep -q listening "$work/out" 2>/dev/null && break
    sleep 0.1
done
url="http://$(sed -n 's/^listening on //p' "$work/out")/soap"

M="replace(replace(replace(replace(replace(replace('xxxxxxxxxx','x','aaaaaaaaaa'),'a','aaaaaaaaaa'),'a','aaaaaaaaaa'),'a','aaaaaaaaaa'),'a','aaaaaaaaaa'),'a','a')"
I="VXSRV.INODESTS"

send() {  # name statement; its files are its own, so that two can run at once
    f="$work/$(printf '%s' "$1" | cksum | cut -d' ' -f1)"
    printf '<?xml version="1.0" encoding="UTF-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><zel:Select xmlns:zel="urn:zel:query:1"><zel:sql>%s</zel:sql></zel:Select></soap:Body></soap:Envelope>' "$2" \
        > "$f.request"
    curl -s -K "$work/login" -H 'Content-Type: text/xml; charset=utf-8' \
        --data-binary @"$f.request" -o "$f.answer" \
        -w '%{http_code} %{time_total} %{size_download}\n' "$url" > "$f.figures"
    read -r status seconds bytes < "$f.figures"
    fault=$(sed -n 's:.*<faultstring>\(.*\)</faultstring>.*:\1:p' "$f.answer" | cut -c1-90)
    printf '%-44s HTTP %s %7.3f s %9s bytes  %s\n' "$1" "$status" "$seconds" "$bytes" "$fault"
}

like="SELECT NODE FROM $I WHERE ($M || NODE) LIKE '*' || substr($M, 1, 4094) || 'b'"
send "4,096-byte LIKE pattern vs 1 MiB values" "$like"
send "nested replace over a self-join" \
    "SELECT a.NODE FROM $I a, $I b WHERE length(replace(replace($M, 'a', a.NODE), 'd', b.NODE)) = 0"
send "three-way self-join (1,728 rows, 800 KB each)" \
    "SELECT count(*) AS N FROM $I a, $I b, $I c WHERE instr(upper(replace(substr($M, 1, 29000), 'a', a.NODE || b.NODE || c.NODE)), 'none') > 0"
send "seven-way self-join" \
    "SELECT a.NODE FROM $I a, $I b, $I c, $I d, $I e, $I f, $I g WHERE a.NODE || b.NODE || c.NODE || d.NODE || e.NODE || f.NODE || g.NODE = 'none'"
send "trim with a 500,001-character set vs 1 MiB" \
    "SELECT length(trim($M, replace(substr($M, 1, 500000), 'a', 'b') || 'a')) AS L"
send "a sort of 20,736 rows of 900 KB" \
    "SELECT a.NODE FROM $I a, $I b, $I c, $I d ORDER BY substr($M, 1, 900000) || a.NODE || b.NODE || c.NODE || d.NODE"
send "GLOB (not served)" "SELECT NODE FROM $I WHERE ($M || NODE) GLOB '*a*b'"
send "144 rows of 1 MB (a 144 MB answer)" "SELECT $M AS V FROM $I a, $I b"
send "a plain request" "SELECT NODE FROM $I WHERE NODE = 'db01:DB'"

# A plain request sent while the LIKE statement runs is answered without waiting for it.
send "(the LIKE statement again, meanwhile)" "$like" &
first=$!
sleep 0.2
send "a plain request sent 0.2 s into it" "SELECT NODE FROM $I WHERE NODE = 'db01:DB'"
wait "$first"
