#!/bin/bash
# The Debian package on this machine: `apt-get install ./….deb`, the
# programs run from /usr/bin (a session through the installed bridge against
# the sample mailbox service), the system service's sandbox as far as it can
# be reproduced without systemd running (a user of its own, the one
# capability to bind a port below 1024, settings read from
# /etc/vazivod-ovidad and never written), both units verified by systemd,
# then `apt-get remove` and `apt-get purge`, after which nothing of the
# package is left but the users' own settings. The package goes even when a
# step fails.
# It changes the machine, so it runs only as root and under CI=true, or when
# VAZIVOD_TEST_DEB_INSTALL=1 asks for it.
# Usage: deb_install.sh <folder holding the .deb> <version> <source dir>
set -euo pipefail
DEBDIR=$1
VERSION=$2
SOURCE=$3
PKG=vazivod-ovida

fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "${CI:-}" != true ] && [ "${VAZIVOD_TEST_DEB_INSTALL:-}" != 1 ]; then
    echo "SKIP: installs the package on this machine; runs under CI=true or with VAZIVOD_TEST_DEB_INSTALL=1"
    exit 77
fi
[ "$(id -u)" -eq 0 ] || fail "installing the package needs root"
for tool in apt-get curl python3 setpriv systemd-analyze; do
    command -v "$tool" > /dev/null || fail "$tool is missing"
done
DEB=$DEBDIR/${PKG}_${VERSION}_$(dpkg --print-architecture).deb
[ -f "$DEB" ] || fail "no package at $DEB (the packaging_deb test makes it)"
if dpkg-query -W -f='${Status}' "$PKG" 2> /dev/null | grep -q installed; then
    fail "$PKG is installed on this machine already; this test will not replace it"
fi

WORK=$(mktemp -d)
chmod 755 "$WORK"
PIDS=()
INSTALLED=0
cleanup() {
    local rc=$?
    for pid in "${PIDS[@]}"; do kill "$pid" 2> /dev/null || true; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2> /dev/null || true; done
    if [ $INSTALLED = 1 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -qq "$PKG" > /dev/null 2>&1 ||
            dpkg --purge "$PKG" > /dev/null 2>&1 || true
    fi
    rm -rf "$WORK"
    exit $rc
}
trap cleanup EXIT
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -q -o Dpkg::Use-Pty=0 -o DPkg::Lock::Timeout=600 "$@"; }

# apt reads a local package as its own user: a copy in an open folder.
cp "$DEB" "$WORK/"
chmod 644 "$WORK/$(basename "$DEB")"
echo "== apt-get install ./$(basename "$DEB")"
INSTALLED=1
(cd "$WORK" && apt_get install --no-install-recommends "./$(basename "$DEB")") 2>&1 | tail -n 12
dpkg-query -W -f='${Status} ${Version}\n' "$PKG" | grep -q "^install ok installed $VERSION$" ||
    fail "$PKG $VERSION is not installed"
mapfile -t FILES < <(dpkg -L "$PKG" | while read -r p; do [ -d "$p" ] || echo "$p"; done)
echo "installed files: ${#FILES[@]}"

echo "== vazivod-ovidad --help"
/usr/bin/vazivod-ovidad --help | tee "$WORK/help.txt" | head -3
grep -q "^Usage: vazivod-ovidad" "$WORK/help.txt" || fail "--help"
[ "$(command -v vazivod-ovidad)" = /usr/bin/vazivod-ovidad ] || fail "vazivod-ovidad is not on PATH"
man -w vazivod-ovidad | grep -q "^/usr/share/man/man1/vazivod-ovidad.1.gz$" || fail "man -w vazivod-ovidad"

# The sample mailbox service on a free loopback port.
python3 "$SOURCE/tools/sample_mailbox/server.py" --demo --user demo --password demo --port 0 \
    --port-file "$WORK/http.port" > "$WORK/service.out" 2>&1 &
PIDS+=($!)
wait_for() {  # file, pattern, what; the first match's first group
    local i
    for i in $(seq 1 300); do
        if [ -f "$1" ] && grep -q -E "$2" "$1"; then
            sed -n -E "s/$2/\1/p" "$1" | head -1
            return 0
        fi
        sleep 0.1
    done
    cat "$1" >&2 || true
    fail "timed out waiting for $3"
}
HTTP_PORT=$(wait_for "$WORK/http.port" '^([0-9]+)$' "the sample service")
DEMO_MESSAGE=$SOURCE/tools/demo_mailbox/inbox/0001-welcome.eml
settings() {  # file, POP3 port
    mkdir -p "$(dirname "$1")"
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quorvin\\Larkpen\\PellamSetting]\r\n"HttpServer"="http://127.0.0.1:%s/svcs/hotmail/httpmail.asp"\r\n"POP3Port"=dword:%08x\r\n"SMTPPort"=dword:00000000\r\n' \
        "$HTTP_PORT" "$2" > "$1"
}
fetch_and_compare() {  # POP3 port, what
    curl -s --max-time 30 "pop3://127.0.0.1:$1/1" -u demo:demo -o "$WORK/fetched.eml" ||
        fail "$2: curl pop3:// failed"
    python3 - "$WORK/fetched.eml" "$DEMO_MESSAGE" "$2" <<'PY'
import re, sys
got = open(sys.argv[1], "rb").read()
want = re.sub(rb"(?<!\r)\n", b"\r\n", open(sys.argv[2], "rb").read())
if not want.endswith(b"\r\n"):
    want += b"\r\n"
if got != want:
    sys.exit("%s: the fetched message differs (%d bytes, wanted %d)" % (sys.argv[3], len(got), len(want)))
print("%s: message 1 fetched byte for byte (%d bytes)" % (sys.argv[3], len(got)))
PY
}

echo "== a session through the installed program (a user's own settings)"
USER_CONFIG=$WORK/home/.config
USER_SETTINGS=$USER_CONFIG/Quorvin/Larkpen/PellamSetting.reg
settings "$USER_SETTINGS" 1110
XDG_CONFIG_HOME=$USER_CONFIG HOME=$WORK/home vazivod-ovidad --port 0 > "$WORK/bridge.out" 2> "$WORK/bridge.err" &
PIDS+=($!)
BRIDGE=$!
POP3_PORT=$(wait_for "$WORK/bridge.out" '^Listening on port ([0-9]+)$' "the installed bridge")
fetch_and_compare "$POP3_PORT" "installed bridge"
kill -TERM "$BRIDGE"
wait "$BRIDGE" || fail "the installed bridge ended with $? on SIGTERM"

echo "== the system service's sandbox, by hand (systemd is not PID 1 here)"
# As the unit runs it: a user id of its own (as DynamicUser= gives), the
# one capability CAP_NET_BIND_SERVICE (bounding and ambient), no new
# privileges, XDG_CONFIG_HOME at the configuration directory, which that
# user may not write, and XDG_STATE_HOME at a state directory of its own.
CONF=/etc/vazivod-ovidad
SYSTEM_SETTINGS=$CONF/Quorvin/Larkpen/PellamSetting.reg
[ -f "$SYSTEM_SETTINGS" ] || fail "no $SYSTEM_SETTINGS"
LOW_PORT=$(python3 -c '
import random, socket
for port in random.sample(range(600, 1000), 400):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break')
# The shipped settings file, with the test's service and a port below 1024.
settings "$SYSTEM_SETTINGS" "$LOW_PORT"
before=$(stat -c '%Y %s %a %U' "$SYSTEM_SETTINGS"; sha256sum < "$SYSTEM_SETTINGS")
SERVICE_UID=$((61184 + RANDOM % 1000))
STATE=$WORK/state
mkdir -m 700 "$STATE"
chown "$SERVICE_UID:$SERVICE_UID" "$STATE"
setpriv --reuid="$SERVICE_UID" --regid="$SERVICE_UID" --clear-groups --no-new-privs \
    --inh-caps=-all,+net_bind_service --ambient-caps=-all,+net_bind_service \
    --bounding-set=-all,+net_bind_service --reset-env -- \
    env XDG_CONFIG_HOME=$CONF XDG_STATE_HOME=$STATE HOME=$STATE /usr/bin/vazivod-ovidad \
    > "$WORK/system.out" 2> "$WORK/system.err" &
PIDS+=($!)
SYSTEM_BRIDGE=$!
got_port=$(wait_for "$WORK/system.out" '^Listening on port ([0-9]+)$' "the bridge as the system service")
[ "$got_port" = "$LOW_PORT" ] || fail "listened on $got_port, not the settings' $LOW_PORT"
grep -q "^CapEff:.*" /proc/$SYSTEM_BRIDGE/status
caps=$(sed -n 's/^CapEff:\t//p' /proc/$SYSTEM_BRIDGE/status)
[ "$caps" = 0000000000000400 ] || fail "the bridge holds the capabilities $caps, not CAP_NET_BIND_SERVICE alone"
[ "$(stat -c %u /proc/$SYSTEM_BRIDGE)" = "$SERVICE_UID" ] || fail "the bridge does not run as $SERVICE_UID"
echo "as uid $SERVICE_UID with CapEff=$caps, listening on $LOW_PORT from $SYSTEM_SETTINGS"
fetch_and_compare "$LOW_PORT" "system service"
kill -TERM "$SYSTEM_BRIDGE"
wait "$SYSTEM_BRIDGE" || fail "the system service's bridge ended with $? on SIGTERM"
if grep -i -E "cannot|settings" "$WORK/system.err"; then fail "the settings were not read cleanly"; fi
after=$(stat -c '%Y %s %a %U' "$SYSTEM_SETTINGS"; sha256sum < "$SYSTEM_SETTINGS")
[ "$before" = "$after" ] || fail "the system settings file was changed"
[ -z "$(ls -A "$STATE")" ] || fail "the service wrote into its state directory: $(ls -A "$STATE")"

echo "== systemd-analyze verify (installed units)"
mkdir -m 700 "$WORK/run"
for kind in user system; do
    unit=/usr/lib/systemd/$kind/vazivod-ovidad.service
    out=$(XDG_RUNTIME_DIR=$WORK/run systemd-analyze verify --$kind "$unit" 2>&1) ||
        fail "verify $unit: $out"
    if grep -q vazivod-ovidad <<< "$out"; then fail "verify $unit: $out"; fi
    echo "$unit: verified"
done
systemd-analyze security --offline=yes /usr/lib/systemd/system/vazivod-ovidad.service 2>&1 |
    grep "Overall exposure"

echo "== apt-get remove"
apt_get remove "$PKG" 2>&1 | tail -n 3
for f in "${FILES[@]}"; do
    if [ "$f" = "$SYSTEM_SETTINGS" ]; then
        [ -f "$f" ] || fail "remove took the conffile $f (only purge does)"
    elif [ -e "$f" ]; then
        fail "$f is left after remove"
    fi
done
echo "== apt-get purge"
apt_get purge "$PKG" 2>&1 | tail -n 3
INSTALLED=0
if dpkg-query -W -f='${Status}' "$PKG" 2> /dev/null | grep -q -v "not-installed"; then
    fail "dpkg still knows $PKG: $(dpkg-query -W -f='${Status}' "$PKG")"
fi
for f in "${FILES[@]}" /etc/vazivod-ovidad /usr/share/doc/$PKG /usr/share/$PKG \
         /var/lib/vazivod-ovidad /var/lib/private/vazivod-ovidad; do
    [ ! -e "$f" ] || fail "$f is left after purge"
done
# A user's own settings are theirs.
[ -f "$USER_SETTINGS" ] || fail "purge removed a user's own settings"
echo "PASS: installed, run, removed and purged; the user's settings stay"
