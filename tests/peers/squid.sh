#!/bin/sh
# squid as a private test proxy for the HTTP client.
#
#   tests/peers/squid.sh start <dir> <port> [connect] [basic=FILE|digest=FILE]
#                                             start; prints the port
#   tests/peers/squid.sh stop  <dir>          stop the instance started in <dir>
#
# <port> may be "auto": a free port of 127.0.0.1 is chosen (and printed), from
# below the ephemeral range (tests/common/free_port.py says why).
# Everything lives in <dir> (created if missing): squid.conf, squid.pid
# (squid's own), child.pid (the process this script started), cache.log
# (squid's own log, shown on failure) and access.log. The proxy
# listens on 127.0.0.1:<port> only, accepts clients from 127.0.0.1 only,
# caches nothing (no cache_dir, "cache deny all"), does not touch
# /var/spool/squid or /var/log/squid, and runs in the foreground (-N) in the
# background of this script. Started as root it drops to the user "proxy",
# which then owns <dir>. It forwards plain http:// requests in absolute form
# to any loopback origin, e.g. an Apache from tests/peers/apache.sh:
#   curl -x 127.0.0.1:<squid port> http://127.0.0.1:<apache port>/plain/hello.txt
# CONNECT is refused, unless "connect" is given: then CONNECT tunnels to
# loopback addresses (any port) are allowed, e.g. to an HTTPS peer:
#   curl -x 127.0.0.1:<squid port> https://localhost:<port>/
# basic=FILE asks every client for credentials (407) checked by squid's
# basic_ncsa_auth against FILE (htpasswd's format); digest=FILE does the same
# with Digest, by digest_file_auth -c (FILE holds "user:realm:HA1" lines,
# htdigest's format, with the realm "vazivod test proxy").
#
# start waits until the proxy answers on the port (up to 30 s, or until squid
# has ended); on failure it prints cache.log and exits non-zero.
set -u

peer_name=squid.sh
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=peer_lib.sh
. "$here/peer_lib.sh"

usage() { die "usage: squid.sh start <dir> <port|auto> | stop <dir>"; }

[ $# -ge 2 ] || usage
action=$1
dir=$2
[ -n "$dir" ] && [ "$dir" != "/" ] || die "refusing directory '$dir'"
squid=/usr/sbin/squid
[ -x "$squid" ] || squid=$(command -v squid || true)

write_config() {
    port=$1
    user_line=""
    auth_lines=""
    connect_lines="http_access deny CONNECT"
    case ${3:-} in
        basic=?*)
            auth_lines="auth_param basic program /usr/lib/squid/basic_ncsa_auth ${3#basic=}
auth_param basic realm vazivod test proxy
auth_param basic children 2 startup=1 idle=1
auth_param basic credentialsttl 1 minute
acl authenticated proxy_auth REQUIRED
http_access deny !authenticated"
            ;;
        digest=?*)
            auth_lines="auth_param digest program /usr/lib/squid/digest_file_auth -c ${3#digest=}
auth_param digest realm vazivod test proxy
auth_param digest children 2 startup=1 idle=1
auth_param digest nonce_max_duration 10 minutes
auth_param digest nonce_max_count 1000
auth_param digest check_nonce_count on
acl authenticated proxy_auth REQUIRED
http_access deny !authenticated"
            ;;
        '') ;;
        *) die "unknown auth mode '$3'" ;;
    esac
    if [ "${2:-}" = connect ]; then
        connect_lines="acl loopback_dst dst 127.0.0.0/8
http_access allow CONNECT loopback loopback_dst
http_access deny CONNECT"
    fi
    [ "$(id -u)" = 0 ] && user_line="cache_effective_user proxy"
    cat >"$dir/squid.conf" <<CONF
# private test instance, written by tests/peers/squid.sh
http_port 127.0.0.1:$port
visible_hostname localhost
$user_line
pid_filename $dir/squid.pid
cache_log $dir/cache.log
access_log stdio:$dir/access.log
cache_store_log none
logfile_rotate 0
coredump_dir $dir
netdb_filename none
pinger_enable off
cache deny all
cache_mem 8 MB
memory_pools off
shutdown_lifetime 0 seconds
forwarded_for delete
via on
acl loopback src 127.0.0.0/8
acl CONNECT method CONNECT
$auth_lines
$connect_lines
http_access allow loopback
http_access deny all
CONF
}

# A process that has exited but is not yet reaped (its parent is init, which
# may be slow to reap in a container) counts as gone.

running_pid() {
    pid=$(cat "$dir/child.pid" 2>/dev/null) || return 1
    [ -n "$pid" ] && alive "$pid" && echo "$pid"
}

show_log() {
    echo "squid.sh: squid did not come up on 127.0.0.1:$1; cache.log:" >&2
    cat "$dir/cache.log" >&2 2>/dev/null
}

start() {
    [ $# -ge 3 ] || usage
    port=$3
    [ -n "$squid" ] || die "squid not installed: apt-get install squid"
    command -v curl >/dev/null || die "curl not installed: apt-get install curl"
    mkdir -p "$dir" || die "cannot create $dir"
    dir=$(cd "$dir" && pwd)
    if running_pid >/dev/null; then die "an instance is already running in $dir"; fi
    [ "$port" = auto ] && port=$(free_port)
    case $port in '' | *[!0-9]*) die "bad port '$port'" ;; esac
    port_is_free "$port" || die "port $port of 127.0.0.1 is in use"
    connect=""
    auth=""
    for word in "${4:-}" "${5:-}"; do
        case $word in
            connect) connect=connect ;;
            basic=* | digest=*)
                file=${word#*=}
                [ -r "$file" ] || die "cannot read the password file '$file'"
                file=$(cd "$(dirname "$file")" && pwd)/$(basename "$file")
                auth=${word%%=*}=$file
                ;;
            '') ;;
            *) die "unknown word '$word'" ;;
        esac
    done
    write_config "$port" "$connect" "$auth"
    rm -f "$dir/squid.pid" "$dir/child.pid"
    : >"$dir/cache.log"
    : >"$dir/access.log"
    if [ "$(id -u)" = 0 ]; then
        chmod 755 "$dir"
        chown proxy:proxy "$dir" "$dir/cache.log" "$dir/access.log"
        if command -v runuser >/dev/null 2>&1; then
            runuser -u proxy -- test -w "$dir/cache.log" ||
                die "user proxy cannot reach $dir (a parent folder forbids traversal)"
        fi
    fi
    if ! "$squid" -k parse -f "$dir/squid.conf" >"$dir/parse.log" 2>&1; then
        echo "squid.sh: squid.conf does not parse:" >&2
        grep -E 'ERROR|FATAL' "$dir/parse.log" >&2
        exit 1
    fi
    # -N: no daemon, so this pid is squid itself; its pid file comes later.
    "$squid" -N -f "$dir/squid.conf" >>"$dir/cache.log" 2>&1 </dev/null &
    child=$!
    echo "$child" >"$dir/child.pid"
    deadline=$(($(date +%s) + 30))
    while alive "$child"; do
        # A request for a missing origin is answered by squid itself.
        code=$(curl --noproxy '' -s -o /dev/null -m 2 -w '%{http_code}' \
            -x "127.0.0.1:$port" "http://127.0.0.1:1/" 2>/dev/null)
        case $code in
            '' | 000) ;;
            *)
                echo "$port"
                return 0
                ;;
        esac
        [ "$(date +%s)" -lt "$deadline" ] || break
        sleep 0.1
    done
    show_log "$port"
    stop
    exit 1
}

stop() {
    dir=$(cd "$dir" 2>/dev/null && pwd) || return 0
    pid=$(running_pid) || return 0
    stop_process squid "$pid"
    rm -f "$dir/child.pid"
    return 0
}

case $action in
    start) start "$@" ;;
    stop) stop ;;
    *) usage ;;
esac
