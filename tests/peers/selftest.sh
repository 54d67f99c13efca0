#!/bin/sh
# Checks the test peers with curl: starts apache.sh and squid.sh in a scratch
# folder, asks for every URL they promise, and stops them again.
#   tests/peers/selftest.sh [<scratch dir>]
set -u
here=$(cd "$(dirname "$0")" && pwd)
scratch=${1:-$(mktemp -d)}
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
failures=0

cleanup() {
    "$here/squid.sh" stop "$scratch/squid"
    "$here/apache.sh" stop "$scratch/apache"
}
trap cleanup EXIT

A=$("$here/apache.sh" start "$scratch/apache" auto) || exit 1
S=$("$here/squid.sh" start "$scratch/squid" auto) || exit 1
base=http://127.0.0.1:$A

# expect <status> <label> <curl arguments...>
expect() {
    want=$1
    label=$2
    shift 2
    got=$(curl -s -o "$scratch/body" -m 10 -w '%{http_code}' "$@")
    if [ "$got" = "$want" ]; then
        echo "ok   $label ($got)"
    else
        echo "FAIL $label: status $got, expected $want"
        failures=$((failures + 1))
    fi
}

# check <label> <shell test...>
check() {
    label=$1
    shift
    if "$@"; then echo "ok   $label"; else
        echo "FAIL $label"
        failures=$((failures + 1))
    fi
}

creds='alice:secret pw'
expect 200 "plain file" "$base/plain/hello.txt"
check "plain file body" test "$(cat "$scratch/body")" = "Hello, world"
expect 200 "big file" "$base/plain/big.bin"
check "big file size" test "$(wc -c <"$scratch/body")" -eq 1048576
expect 302 "redirect" "$base/redirect/hello.txt"
expect 401 "basic without credentials" "$base/basic/hello.txt"
expect 401 "basic with a wrong password" -u 'alice:wrong' "$base/basic/hello.txt"
expect 200 "basic" -u "$creds" "$base/basic/hello.txt"
expect 207 "basic PROPFIND" -u "$creds" -X PROPFIND -H 'Depth: 1' "$base/basic/inbox/"
expect 401 "digest without credentials" "$base/digest/hello.txt"
expect 200 "digest" --digest -u "$creds" "$base/digest/hello.txt"
expect 207 "digest PROPFIND" --digest -u "$creds" -X PROPFIND -H 'Depth: 1' "$base/digest/inbox/"
check "PROPFIND lists the messages" grep -q 'msg2.eml' "$scratch/body"
expect 201 "digest MOVE" --digest -u "$creds" -X MOVE \
    -H "Destination: $base/digest/deleted/msg1.eml" "$base/digest/inbox/msg1.eml"
expect 200 "moved message" --digest -u "$creds" "$base/digest/deleted/msg1.eml"
curl -s -m 10 -D "$scratch/head" -o "$scratch/body" "$base/cgi-bin/chunked.cgi" >/dev/null
check "chunked over HTTP/1.1" grep -qi '^Transfer-Encoding: chunked' "$scratch/head"
check "chunked body" test "$(tr -d '\n' <"$scratch/body")" = "line 1line 2line 3line 4line 5"
curl -s -m 10 -0 -D "$scratch/head" -o /dev/null "$base/cgi-bin/chunked.cgi" >/dev/null
check "no chunking over HTTP/1.0" sh -c "! grep -qi '^Transfer-Encoding' '$scratch/head'"
check "keep-alive" sh -c "curl -sv -o /dev/null -o /dev/null '$base/plain/hello.txt' '$base/plain/hello.txt' 2>&1 | grep -q 'Re-using existing connection'"
expect 200 "through squid" -x "127.0.0.1:$S" "$base/plain/hello.txt"
expect 207 "digest through squid" -x "127.0.0.1:$S" --digest -u "$creds" -X PROPFIND \
    -H 'Depth: 0' "$base/digest/"
expect 000 "squid refuses CONNECT" -x "127.0.0.1:$S" -p "$base/plain/hello.txt"
check "no credentials in the logs" sh -c "! grep -rqi 'secret' '$scratch/apache/logs' '$scratch/squid/access.log'"

[ $failures -eq 0 ] && echo "all peer checks passed" || echo "$failures peer checks failed"
[ $failures -eq 0 ]
