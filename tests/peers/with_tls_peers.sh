#!/bin/sh
# Runs a command beside the TLS peers of the TLS client's tests, and stops
# them after it:
#
#   tests/peers/with_tls_peers.sh [--wine] <work dir> <command> [args...]
#
# Makes the test certificates (make_certs.sh) in <work dir>/certs, serves
# <work dir>/www with openssl's test server (tls_file_server.sh) once for each
# of good, otherhost, expired and unknownca, and starts tls_script_peers.py
# (plain, bareclose, sink, tls11). The command finds them in its environment:
#   VAZIVOD_TLS_PORTS  "good=P otherhost=P ... plain=P bareclose=P sink=P tls11=P"
#   VAZIVOD_TLS_CERTS  the certificates' folder
#   VAZIVOD_TLS_WWW    the served folder (the command puts its files there)
# With --wine the folders are given as wine sees them (drive Z: is /). The
# command's exit status is this script's.
set -u
here=$(cd "$(dirname "$0")" && pwd)

die() {
    echo "with_tls_peers.sh: $*" >&2
    exit 1
}

wine=0
if [ "${1:-}" = --wine ]; then
    wine=1
    shift
fi
[ $# -ge 2 ] || die "usage: with_tls_peers.sh [--wine] <work dir> <command> [args...]"
work=$1
shift
servers="good otherhost expired unknownca"

script_pid=
stop_all() {
    for name in $servers; do
        sh "$here/tls_file_server.sh" stop "$work/$name" >/dev/null 2>&1
    done
    if [ -n "$script_pid" ]; then
        kill -TERM "$script_pid" 2>/dev/null
        wait "$script_pid" 2>/dev/null
    fi
}
trap stop_all EXIT
trap 'exit 1' INT TERM

rm -rf "$work"
mkdir -p "$work/www" || die "cannot create $work"
work=$(cd "$work" && pwd)
sh "$here/make_certs.sh" "$work/certs" >/dev/null || die "no test certificates"

ports=
for name in $servers; do
    mkdir -p "$work/$name" && ln -s ../www "$work/$name/www" || die "cannot create $work/$name"
    port=$(sh "$here/tls_file_server.sh" start "$work/$name" "$name" "$work/certs") ||
        die "the $name server did not start"
    ports="$ports $name=$port"
done

python3 "$here/tls_script_peers.py" "$work/certs" >"$work/script.ports" 2>"$work/script.log" &
script_pid=$!
tries=0
while ! grep -q tls11 "$work/script.ports" 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || die "tls_script_peers.py did not start: $(cat "$work/script.log")"
    sleep 0.1
done
ports="$ports $(cat "$work/script.ports")"

shown() {
    if [ $wine = 1 ]; then
        printf 'Z:%s' "$1" | tr / '\\'
    else
        printf '%s' "$1"
    fi
}
VAZIVOD_TLS_PORTS=${ports# }
VAZIVOD_TLS_CERTS=$(shown "$work/certs")
VAZIVOD_TLS_WWW=$(shown "$work/www")
export VAZIVOD_TLS_PORTS VAZIVOD_TLS_CERTS VAZIVOD_TLS_WWW
"$@"
