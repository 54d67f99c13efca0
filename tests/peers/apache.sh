#!/bin/sh
# Apache 2 as a private test peer for the HTTP client.
#
#   tests/peers/apache.sh start <dir> <port>   start; prints the port on stdout
#   tests/peers/apache.sh stop  <dir>          stop the instance started in <dir>
#
# <port> may be "auto": a free port of 127.0.0.1 is chosen (and printed), from
# below the ephemeral range (tests/common/free_port.py says why).
# Everything lives in <dir> (created if missing): httpd.conf, htdocs/, cgi-bin/,
# auth/, logs/error.log, logs/access.log, run/httpd.pid, run/child.pid (the
# Apache this script started, in the foreground). The content under
# htdocs/ is written afresh on every start, so MOVEs of an earlier run are
# undone. The instance listens on 127.0.0.1:<port> only and shares nothing with
# a system Apache (own ServerRoot, PidFile, runtime dir and mutexes). Started as
# root it serves as www-data, so <dir> must be reachable by www-data (a folder
# made by mktemp -d is opened up with chmod 755 here; its parents must allow
# traversal).
#
# What it serves (user "alice", password "secret pw", realm "mail"):
#   /plain/hello.txt          "Hello, world\n" (13 bytes, Content-Length)
#   /plain/instance.txt       a token of this start, so that start knows the
#                             answer came from its own Apache
#   /plain/big.bin            1048576 bytes: the line "0123...XYZ01\n" (64 bytes) repeated
#   /cgi-bin/chunked.cgi      no Content-Length: chunked for HTTP/1.1, closed for
#                             HTTP/1.0; body "line 1\n" ... "line 5\n" written in
#                             five pieces
#   /redirect/<x>             302 to http://127.0.0.1:<port>/plain/<x>
#   /basic/                   Basic auth (mod_auth_basic), WebDAV on
#   /digest/                  Digest auth (mod_auth_digest, MD5, qop="auth",
#                             AuthDigestDomain /digest/), WebDAV on
#   under both /basic/ and /digest/:
#     inbox/msg1.eml, inbox/msg2.eml   two short messages
#     deleted/                          empty collection (MOVE target)
#     hello.txt                         "Hello, world\n"
#   PROPFIND answers 207 (Depth 0, 1 and infinity), MOVE works within a tree.
#   /strict/                  the same tree as /digest/, with the checks a
#                             careful server makes: AuthDigestNcCheck On (the
#                             nonce count must be the next one, the opaque
#                             returned) and AuthDigestNonceLifetime 2 (a nonce
#                             goes stale after 2 s). Apache itself then
#                             refuses PROPFIND without an index on a
#                             collection unless DirectoryIndex is off (it is
#                             here) and every MOVE (mod_dav checks the
#                             destination): move under /mail/ instead.
#   /mail/                    the sample mailbox (tools/sample_mailbox) as a
#                             web application (mod_wsgi, else CGI),
#                             Digest-protected as /strict/ is:
#                             HTTPMail over the account folder <dir>/mailbox
#                             (inbox/, deleteditems/, sentitems/; created if
#                             missing, kept from one start to the next, so a
#                             test may fill it before the start); gateway
#                             /mail/svcs/hotmail/httpmail.asp. Its links are
#                             built from the Host line the client sent, so a
#                             Host line without the port sends the client to
#                             port 80. Its send gateway
#                             /mail/svcs/hotmail/sendmsg.asp takes posts
#                             with a length or in chunks; HTTPMAIL_REFUSE_SEND=1
#                             or HTTPMAIL_NO_SENDMSG=1 in the environment of
#                             start refuses every post or leaves the gateway
#                             out of the log-in answer (httpmail_app.py).
# KeepAlive is On (100 requests, 5 s), no compression module is loaded.
# logs/keepalive.log has a line per request: the requests before it on its
# connection (%k, so 0 opens a connection) and the request line.
#
# start waits until its own Apache answers on the port (up to 30 s, or until
# that Apache has ended); on failure it prints the error log and exits
# non-zero, with nothing left running.
set -u

peer_name=apache.sh
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=peer_lib.sh
. "$here/peer_lib.sh"

usage() { die "usage: apache.sh start <dir> <port|auto> | stop <dir>"; }

[ $# -ge 2 ] || usage
action=$1
dir=$2
[ -n "$dir" ] && [ "$dir" != "/" ] || die "refusing directory '$dir'"

mailbox_tools=$here/../../tools/sample_mailbox
modules=/usr/lib/apache2/modules
apache=/usr/sbin/apache2
[ -x "$apache" ] || apache=$(command -v apache2 || command -v httpd || true)

write_content() {
    htdocs=$dir/htdocs
    rm -rf "$htdocs"
    mkdir -p "$htdocs/plain" "$htdocs/redirect" "$dir/cgi-bin" "$dir/auth" "$dir/logs" "$dir/run" \
        "$dir/dav" || die "cannot create folders in $dir"
    printf 'Hello, world\n' >"$htdocs/plain/hello.txt"
    printf '%s\n' "$token" >"$htdocs/plain/instance.txt"
    printf '<html><body>test peer</body></html>\n' >"$htdocs/index.html"
    yes 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ01 | head -c 1048576 \
        >"$htdocs/plain/big.bin"
    for tree in basic digest strict; do
        mkdir -p "$htdocs/$tree/inbox" "$htdocs/$tree/deleted"
        printf 'Hello, world\n' >"$htdocs/$tree/hello.txt"
        for n in 1 2; do
            printf 'From: bob@example.com\r\nTo: alice@example.com\r\nSubject: message %s\r\n\r\nBody of message %s.\r\n' \
                "$n" "$n" >"$htdocs/$tree/inbox/msg$n.eml"
        done
    done
    cat >"$dir/cgi-bin/chunked.cgi" <<'CGI'
#!/bin/sh
# No Content-Length, and the body leaves in pieces, so Apache must chunk it.
printf 'Content-Type: text/plain\r\n\r\n'
i=1
while [ $i -le 5 ]; do
    printf 'line %d\n' $i
    sleep 0.05
    i=$((i + 1))
done
CGI
    chmod 755 "$dir/cgi-bin/chunked.cgi"
    # The sample mailbox as a web application, with the modules it imports.
    mkdir -p "$dir/mail-app" "$dir/mailbox/inbox" "$dir/mailbox/deleteditems" \
        "$dir/mailbox/sentitems" || die "cannot create folders in $dir"
    for f in httpmail_app.py davxml.py store.py; do
        cp "$mailbox_tools/$f" "$dir/mail-app/$f" || die "cannot copy $f"
        chmod 644 "$dir/mail-app/$f"
    done
    if [ ! -e "$modules/mod_wsgi.so" ]; then
        # Without mod_wsgi it runs as a CGI program, started for every
        # request: with Debian's interpreter and no site packages, since a
        # wrapper found first on PATH (pyenv and the like) would multiply
        # the time each request takes.
        python=/usr/bin/python3
        [ -x "$python" ] || python=$(command -v python3) || die "python3 is not installed"
        { echo "#!$python -S"; tail -n +2 "$mailbox_tools/httpmail_app.py"; } \
            >"$dir/mail-app/httpmail.cgi"
        chmod 755 "$dir/mail-app/httpmail.cgi"
    fi
    # Credentials of the test account; the digest file holds MD5(user:realm:password).
    htpasswd -cbB "$dir/auth/basic.passwd" alice 'secret pw' >/dev/null 2>&1 ||
        die "htpasswd failed (apache2-utils not installed? apt-get install apache2-utils)"
    ha1=$(printf '%s' 'alice:mail:secret pw' | md5sum | cut -d' ' -f1)
    printf 'alice:mail:%s\n' "$ha1" >"$dir/auth/digest.passwd"
    chmod 644 "$dir/auth/basic.passwd" "$dir/auth/digest.passwd"
}

write_config() {
    port=$1
    user_lines=""
    if [ "$(id -u)" = 0 ]; then
        user_lines="User www-data
Group www-data"
    fi
    # Digest as careful sites check it: each nonce count must be the next
    # one (which needs the opaque back), and a nonce goes stale after 2 s.
    strict_digest_lines="    AuthType Digest
    AuthName \"mail\"
    AuthDigestProvider file
    AuthDigestQop auth
    AuthDigestNcCheck On
    AuthDigestNonceLifetime 2
    AuthUserFile \"$dir/auth/digest.passwd\"
    Require valid-user"
    # The mail application: one mod_wsgi daemon process (the application
    # stays loaded, so a request costs what a real site's does), else CGI.
    if [ -e "$modules/mod_wsgi.so" ]; then
        mail_app_lines="LoadModule wsgi_module $modules/mod_wsgi.so
WSGISocketPrefix $dir/run/wsgi
WSGIDaemonProcess httpmail processes=1 threads=4 display-name=httpmail-test
WSGIScriptAlias /mail \"$dir/mail-app/httpmail_app.py\" process-group=httpmail application-group=%{GLOBAL}
WSGIChunkedRequest On"
    else
        mail_app_lines="ScriptAlias /mail \"$dir/mail-app/httpmail.cgi\"
<Directory \"$dir/mail-app\">
    Options +ExecCGI
</Directory>"
    fi
    cat >"$dir/httpd.conf" <<CONF
# private test instance, written by tests/peers/apache.sh
ServerRoot "$dir"
ServerName 127.0.0.1:$port
Listen 127.0.0.1:$port
PidFile "$dir/run/httpd.pid"
DefaultRuntimeDir "$dir/run"
Mutex file:$dir/run default
ErrorLog "$dir/logs/error.log"
LogLevel warn
$user_lines

LoadModule mpm_prefork_module $modules/mod_mpm_prefork.so
LoadModule authn_core_module $modules/mod_authn_core.so
LoadModule authn_file_module $modules/mod_authn_file.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule authz_user_module $modules/mod_authz_user.so
LoadModule authz_host_module $modules/mod_authz_host.so
LoadModule auth_basic_module $modules/mod_auth_basic.so
LoadModule auth_digest_module $modules/mod_auth_digest.so
LoadModule dav_module $modules/mod_dav.so
LoadModule dav_fs_module $modules/mod_dav_fs.so
LoadModule cgi_module $modules/mod_cgi.so
LoadModule alias_module $modules/mod_alias.so
LoadModule mime_module $modules/mod_mime.so
LoadModule dir_module $modules/mod_dir.so
LoadModule env_module $modules/mod_env.so

StartServers 2
MinSpareServers 2
MaxSpareServers 5
MaxRequestWorkers 20
KeepAlive On
MaxKeepAliveRequests 100
KeepAliveTimeout 5
Timeout 30

# the request line, status and user only: never the Authorization header
LogFormat "%h %u \"%r\" %>s %b" brief
CustomLog "$dir/logs/access.log" brief
# per request, how many came before it on its connection: 0 starts a connection
CustomLog "$dir/logs/keepalive.log" "%k \"%r\""

TypesConfig /etc/mime.types
AddType message/rfc822 .eml
DirectoryIndex index.html
DocumentRoot "$dir/htdocs"
DavLockDB "$dir/dav/lockdb"
DavDepthInfinity On

<Directory />
    AllowOverride None
    Require all denied
</Directory>
<Directory "$dir/htdocs">
    Options None
    Require all granted
</Directory>
<Directory "$dir/htdocs/basic">
    Dav On
    AuthType Basic
    AuthName "mail"
    AuthBasicProvider file
    AuthUserFile "$dir/auth/basic.passwd"
    Require valid-user
</Directory>
<Directory "$dir/htdocs/digest">
    Dav On
    AuthType Digest
    AuthName "mail"
    AuthDigestDomain /digest/
    AuthDigestProvider file
    AuthDigestQop auth
    AuthUserFile "$dir/auth/digest.passwd"
    Require valid-user
</Directory>

# Nonce counts are kept in shared memory, which AuthDigestNcCheck needs.
AuthDigestShmemSize 1048576
<Directory "$dir/htdocs/strict">
    Dav On
    # with mod_dir looking for an index file, mod_auth_digest under
    # AuthDigestNcCheck refuses every answer for a collection (stale=true
    # each time, whatever the client sends; curl meets the same)
    DirectoryIndex disabled
    AuthDigestDomain /strict/
$strict_digest_lines
</Directory>

$mail_app_lines
<Directory "$dir/mail-app">
    UseCanonicalName Off
    SetEnv HTTPMAIL_MAILBOX "$dir/mailbox"
    SetEnv HTTPMAIL_REFUSE_SEND "${HTTPMAIL_REFUSE_SEND:-0}"
    SetEnv HTTPMAIL_NO_SENDMSG "${HTTPMAIL_NO_SENDMSG:-0}"
    AuthDigestDomain /mail/
$strict_digest_lines
</Directory>

ScriptAlias /cgi-bin/ "$dir/cgi-bin/"
<Directory "$dir/cgi-bin">
    Options +ExecCGI
    Require all granted
</Directory>

RedirectMatch 302 ^/redirect/(.*)\$ http://127.0.0.1:$port/plain/\$1
CONF
}

open_up_for_www_data() {
    [ "$(id -u)" = 0 ] || return 0
    chmod 755 "$dir"
    chown -R www-data:www-data "$dir/htdocs" "$dir/dav" "$dir/mailbox"
    if command -v runuser >/dev/null 2>&1; then
        runuser -u www-data -- test -r "$dir/auth/digest.passwd" ||
            die "www-data cannot reach $dir (a parent folder forbids traversal)"
    fi
}

show_error_log() {
    echo "apache.sh: Apache did not come up on 127.0.0.1:$1; error log:" >&2
    cat "$dir/logs/error.log" >&2 2>/dev/null
}

# A process that has exited but is not yet reaped (its parent is init, which
# may be slow to reap in a container) counts as gone.

running_pid() {
    pid=$(cat "$dir/run/child.pid" 2>/dev/null) || pid=$(cat "$dir/run/httpd.pid" 2>/dev/null) ||
        return 1
    [ -n "$pid" ] && alive "$pid" && echo "$pid"
}

start() {
    [ $# -ge 3 ] || usage
    port=$3
    [ -n "$apache" ] || die "apache2 not installed: apt-get install apache2"
    command -v curl >/dev/null || die "curl not installed: apt-get install curl"
    mkdir -p "$dir" || die "cannot create $dir"
    dir=$(cd "$dir" && pwd)
    if running_pid >/dev/null; then die "an instance is already running in $dir"; fi
    [ "$port" = auto ] && port=$(free_port)
    case $port in '' | *[!0-9]*) die "bad port '$port'" ;; esac
    port_is_free "$port" || die "port $port of 127.0.0.1 is in use"
    token=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
    write_content
    write_config "$port"
    open_up_for_www_data
    : >"$dir/logs/error.log"
    rm -f "$dir/run/httpd.pid" "$dir/run/child.pid"
    # In the foreground, as a child of this script: its pid is known at once,
    # and a start that fails (the port taken, a bad configuration) shows as its
    # end, not as a pid file that has not appeared yet. In a session of its
    # own, since at its stop Apache signals its whole process group.
    setsid "$apache" -f "$dir/httpd.conf" -DFOREGROUND >>"$dir/logs/error.log" 2>&1 </dev/null &
    child=$!
    echo "$child" >"$dir/run/child.pid"
    deadline=$(($(date +%s) + 30))
    while alive "$child"; do
        answer=$(curl --noproxy '*' -s -m 2 "http://127.0.0.1:$port/plain/instance.txt" 2>/dev/null)
        if [ "$answer" = "$token" ]; then
            echo "$port"
            return 0
        fi
        [ "$(date +%s)" -lt "$deadline" ] || break
        sleep 0.1
    done
    show_error_log "$port"
    stop
    exit 1
}

stop() {
    dir=$(cd "$dir" 2>/dev/null && pwd) || return 0
    pid=$(running_pid) || return 0
    stop_process Apache "$pid"
    rm -f "$dir/run/child.pid"
    return 0
}

case $action in
    start) start "$@" ;;
    stop) stop ;;
    *) usage ;;
esac
