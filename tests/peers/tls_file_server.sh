#!/bin/sh
# openssl's own TLS test server (s_server -WWW) as a private peer: it serves
# the files of a folder over HTTPS as HTTP/1.0 answers without a length,
# each ended by TLS's close and the connection's.
#
#   tests/peers/tls_file_server.sh start <dir> <cert name> <certs dir>
#   tests/peers/tls_file_server.sh stop  <dir>
#
# Serves <dir>/www/ with <certs dir>/<cert name>.crt and .key on a free port
# of 127.0.0.1 and prints the port. The server's pid is in <dir>/pid.
set -u

die() {
    echo "tls_file_server.sh: $*" >&2
    exit 1
}

[ $# -ge 2 ] || die "usage: tls_file_server.sh start <dir> <cert name> <certs dir> | stop <dir>"
action=$1
dir=$2

alive() {
    kill -0 "$1" 2>/dev/null || return 1
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
    [ "$state" != Z ]
}

start() {
    [ $# -ge 4 ] || die "start needs <dir> <cert name> <certs dir>"
    certs=$(cd "$4" && pwd) || die "no folder $4"
    mkdir -p "$dir/www" || die "cannot create $dir"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    (cd "$dir/www" && exec openssl s_server -accept "127.0.0.1:$port" -cert "$certs/$3.crt" \
        -key "$certs/$3.key" -WWW -quiet </dev/null >"$dir/server.log" 2>&1) &
    echo $! >"$dir/pid"
    tries=0
    while [ $tries -lt 100 ]; do
        if python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()' \
            "$port" 2>/dev/null; then
            echo "$port"
            return 0
        fi
        sleep 0.1
        tries=$((tries + 1))
    done
    cat "$dir/server.log" >&2
    stop
    exit 1
}

stop() {
    pid=$(cat "$dir/pid" 2>/dev/null) || return 0
    kill -TERM "$pid" 2>/dev/null
    tries=0
    while alive "$pid" && [ $tries -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    alive "$pid" && kill -KILL "$pid" 2>/dev/null
    rm -f "$dir/pid"
    return 0
}

case $action in
    start) start "$@" ;;
    stop) stop ;;
    *) die "unknown action $action" ;;
esac
