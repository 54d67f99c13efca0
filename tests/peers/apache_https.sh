#!/bin/sh
# Apache 2 with mod_ssl as the HTTPS front of a local HTTP service (the
# sample HTTPMail service), a private test peer for the bridge's HTTPS tests.
#
#   tests/peers/apache_https.sh start <dir> <backend port> <certs dir> [PORTS]
#   tests/peers/apache_https.sh stop  <dir>
#
# <certs dir> is what tests/peers/make_certs.sh made. PORTS is
# "good,otherhost,expired,unknownca,plain,closing" (free ports are chosen for the
# ones left empty or when PORTS is absent). start prints one line
# "NAME PORT" for each listener of 127.0.0.1:
#   good       TLS with good.crt (localhost, 127.0.0.1, from the test CA)
#   otherhost  TLS with otherhost.crt (other.example.test only)
#   expired    TLS with expired.crt (its dates are in the past)
#   unknownca  TLS with unknownca.crt (from a CA nobody trusts)
#   plain      plain HTTP
#   closing    TLS with good.crt, KeepAlive Off: the connection is closed
#              after every answer
# Every listener passes all requests on to http://127.0.0.1:<backend port>/
# (mod_proxy_http, the Host line kept), except two redirects, on good and
# plain alike:
#   /to-plain/X  302 to http://localhost:<plain>/to-tls/X
#   /to-tls/X    302 to https://localhost:<good>/svcs/hotmail/X
# Everything lives in <dir>: httpd.conf, logs/error.log, logs/access.log,
# run/httpd.pid. Started as root it serves as www-data.
set -u

peer_name=apache_https.sh
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=peer_lib.sh
. "$here/peer_lib.sh"

usage() { die "usage: apache_https.sh start <dir> <backend port> <certs dir> [PORTS] | stop <dir>"; }

[ $# -ge 2 ] || usage
action=$1
dir=$2
[ -n "$dir" ] && [ "$dir" != "/" ] || die "refusing directory '$dir'"

modules=/usr/lib/apache2/modules
apache=/usr/sbin/apache2
[ -x "$apache" ] || apache=$(command -v apache2 || true)

tls_host() {  # certificate name, port, [KeepAlive Off]
    cat <<CONF
Listen 127.0.0.1:$2 https
<VirtualHost 127.0.0.1:$2>
    ServerName localhost
    ${3:-}
    SSLEngine on
    SSLCertificateFile "$certs/$1.crt"
    SSLCertificateKeyFile "$certs/$1.key"
    Include "$dir/routes.conf"
</VirtualHost>
CONF
}

write_config() {
    user_lines=""
    if [ "$(id -u)" = 0 ]; then
        user_lines="User www-data
Group www-data"
    fi
    cat >"$dir/routes.conf" <<CONF
ProxyPass /to-plain/ !
ProxyPass /to-tls/ !
RedirectMatch 302 ^/to-plain/(.*)\$ http://localhost:$plain/to-tls/\$1
RedirectMatch 302 ^/to-tls/(.*)\$ https://localhost:$good/svcs/hotmail/\$1
ProxyPass / http://127.0.0.1:$backend/
CONF
    {
        cat <<CONF
# private test instance, written by tests/peers/apache_https.sh
ServerRoot "$dir"
ServerName localhost
PidFile "$dir/run/httpd.pid"
DefaultRuntimeDir "$dir/run"
Mutex file:$dir/run default
ErrorLog "$dir/logs/error.log"
LogLevel warn
$user_lines

LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule alias_module $modules/mod_alias.so
LoadModule proxy_module $modules/mod_proxy.so
LoadModule proxy_http_module $modules/mod_proxy_http.so
LoadModule socache_shmcb_module $modules/mod_socache_shmcb.so
LoadModule ssl_module $modules/mod_ssl.so

KeepAlive On
MaxKeepAliveRequests 100
KeepAliveTimeout 5
Timeout 60
ProxyPreserveHost On
ProxyTimeout 60
SSLSessionCache "shmcb:$dir/run/ssl_cache(512000)"
SSLProtocol all -SSLv3 -TLSv1 -TLSv1.1

LogFormat "%h %{local}p \"%r\" %>s %b" brief
CustomLog "$dir/logs/access.log" brief
DocumentRoot "$dir/htdocs"
<Location />
    Require all granted
</Location>

Listen 127.0.0.1:$plain
<VirtualHost 127.0.0.1:$plain>
    ServerName localhost
    Include "$dir/routes.conf"
</VirtualHost>
CONF
        tls_host good "$good"
        tls_host otherhost "$otherhost"
        tls_host expired "$expired"
        tls_host unknownca "$unknownca"
        tls_host good "$closing" "KeepAlive Off"
    } >"$dir/httpd.conf"
}

running_pid() {
    pid=$(cat "$dir/run/httpd.pid" 2>/dev/null) || return 1
    [ -n "$pid" ] && alive "$pid" && echo "$pid"
}

start() {
    [ $# -ge 4 ] || usage
    backend=$3
    certs=$(cd "$4" 2>/dev/null && pwd) || die "no certificates in '$4'"
    [ -n "$apache" ] || die "apache2 is not installed"
    [ -f "$modules/mod_ssl.so" ] || die "mod_ssl is missing (package apache2)"
    mkdir -p "$dir/logs" "$dir/run" "$dir/htdocs" || die "cannot create $dir"
    dir=$(cd "$dir" && pwd)
    if running_pid >/dev/null; then die "an instance is already running in $dir"; fi
    ports=${5:-,,,,,}
    good=$(echo "$ports" | cut -d, -f1)
    otherhost=$(echo "$ports" | cut -d, -f2)
    expired=$(echo "$ports" | cut -d, -f3)
    unknownca=$(echo "$ports" | cut -d, -f4)
    plain=$(echo "$ports" | cut -d, -f5)
    closing=$(echo "$ports" | cut -d, -f6)
    [ -n "$good" ] || good=$(free_port)
    [ -n "$otherhost" ] || otherhost=$(free_port)
    [ -n "$expired" ] || expired=$(free_port)
    [ -n "$unknownca" ] || unknownca=$(free_port)
    [ -n "$plain" ] || plain=$(free_port)
    [ -n "$closing" ] || closing=$(free_port)
    write_config
    if [ "$(id -u)" = 0 ]; then chmod 755 "$dir"; fi
    : >"$dir/logs/error.log"
    if ! "$apache" -f "$dir/httpd.conf" -k start 2>>"$dir/logs/error.log"; then
        cat "$dir/logs/error.log" >&2
        exit 1
    fi
    tries=0
    while [ $tries -lt 100 ]; do
        code=$(curl --noproxy '*' -s -o /dev/null -m 1 -w '%{http_code}' \
            "http://127.0.0.1:$plain/to-plain/x" 2>/dev/null)
        if [ "$code" = 302 ]; then
            printf 'good %s\notherhost %s\nexpired %s\nunknownca %s\nplain %s\nclosing %s\n' \
                "$good" "$otherhost" "$expired" "$unknownca" "$plain" "$closing"
            return 0
        fi
        if [ $tries -gt 10 ] && ! running_pid >/dev/null; then break; fi
        sleep 0.1
        tries=$((tries + 1))
    done
    echo "apache_https.sh: Apache did not come up; error log:" >&2
    cat "$dir/logs/error.log" >&2
    stop
    exit 1
}

stop() {
    dir=$(cd "$dir" 2>/dev/null && pwd) || return 0
    pid=$(running_pid) || return 0
    stop_process Apache "$pid"
    return 0
}

case $action in
    start) start "$@" ;;
    stop) stop ;;
    *) usage ;;
esac
