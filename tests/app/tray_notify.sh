#!/bin/bash
# The tray program with its window hidden, on a virtual X display with a
# tray (trayer), a window manager and a session bus on which a small
# notification service (notify_listener.py) records every Notify call:
#   - two POP3 log-ins with a wrong password (python poplib) within a
#     minute give exactly one notification, with the cause in words; a
#     log-in while the web-mail service is down, another cause, gives the
#     second (and, the bus keeping the order, shows that no late one came);
#   - the tray shows the error icon until the window is opened;
#   - SMTP sessions (python smtplib) get rows: one that logged in and
#     stays, one refused for its password, in red with its reason; the
#     status bar names both ports.
# Pictures into <build>/screenshots/notify/: tray-error.png,
# tray-after-open.png, smtp-rows.png, failed-row.png.
# Needs xvfb, openbox, trayer, xdotool, imagemagick, x11-utils, dbus,
# python3-dbus, python3-gi, fonts-wqy-microhei (tools/deps.sh test).
# Usage: tests/app/tray_notify.sh [build-folder]   (default: build)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
# A session bus of its own, which ends with the script.
if [ -z "${TRAY_NOTIFY_BUS:-}" ]; then
    export TRAY_NOTIFY_BUS=1
    exec dbus-run-session -- bash "$0" "$BUILD"
fi
PROGRAM=$BUILD/bin/vazivod-ovida
OUT=$BUILD/screenshots/notify
[ -x "$PROGRAM" ] || { echo "no $PROGRAM"; exit 2; }
mkdir -p "$OUT"
rm -f "$OUT"/*.png

WORK=$(mktemp -d)
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2> /dev/null || true; done
    wait 2> /dev/null || true
    if [ -n "${KEEP_WORK:-}" ]; then echo "work folder: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
until_true() {  # seconds command...
    local deadline=$((SECONDS + $1))
    shift
    while ! "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

Xvfb -displayfd 3 -noreset -screen 0 1024x700x24 -nolisten tcp 3> "$WORK/display" > "$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
until_true 20 test -s "$WORK/display" || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
export DISPLAY=:$(cat "$WORK/display")
openbox --sm-disable > "$WORK/openbox.log" 2>&1 &
PIDS+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id'; }
until_true 15 wm_running || fail "openbox did not start"
xsetroot -solid '#4a6f8a' 2> /dev/null || true
trayer --edge bottom --align right --widthtype pixel --width 96 --heighttype pixel --height 28 \
    --SetDockType true --SetPartialStrut true --transparent false --tint 0xd8d8d8 \
    > "$WORK/trayer.log" 2>&1 &
PIDS+=($!)
tray_ready() { xprop -root 2> /dev/null | grep -q . && xdotool search --class trayer > /dev/null 2>&1; }
until_true 15 tray_ready || fail "trayer did not start"

# Debian's own Python: the D-Bus and GLib bindings are its packages.
/usr/bin/python3 "$ROOT/tests/app/notify_listener.py" "$WORK/notices" > "$WORK/listener.log" 2>&1 &
PIDS+=($!)
has_listener() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2> /dev/null |
        grep -q 'boolean true'
}
until_true 15 has_listener || fail "the notification service did not start: $(cat "$WORK/listener.log")"
touch "$WORK/notices"

export XDG_CONFIG_HOME=$WORK/config XDG_RUNTIME_DIR=$WORK/run VAZIVOD_OVIDA_LOG=$WORK/vazivod.log
mkdir -p "$XDG_CONFIG_HOME/Quorvin/Larkpen" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY no_proxy NO_PROXY
free_port() { python3 "$ROOT/tests/common/free_port.py"; }
POP3=$(free_port)
SMTP=$(free_port)
while [ "$SMTP" = "$POP3" ]; do SMTP=$(free_port); done
HTTP=$(free_port)
start_mailbox() {
    rm -f "$WORK/http.port"
    python3 "$ROOT/tools/sample_mailbox/server.py" --demo --port "$HTTP" --port-file "$WORK/http.port" \
        --user demo --password demo > "$WORK/mailbox.log" 2>&1 &
    MAILBOX=$!
    PIDS+=($MAILBOX)
    until_true 15 test -s "$WORK/http.port" || fail "the sample HTTPMail service did not start"
}
start_mailbox
printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quorvin\\Larkpen\\PellamSetting]\r\n"HttpServer"="http://127.0.0.1:%s/svcs/hotmail/httpmail.asp"\r\n"POP3Port"=dword:%08x\r\n"SMTPPort"=dword:%08x\r\n"WindowLeft"=dword:00000040\r\n"WindowTop"=dword:00000040\r\n"WindowWidth"=dword:00000280\r\n"WindowHeight"=dword:00000118\r\n' \
    "$HTTP" "$POP3" "$SMTP" > "$XDG_CONFIG_HOME/Quorvin/Larkpen/PellamSetting.reg"

accepts() { python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), 2).close()" "$1" 2> /dev/null; }
"$PROGRAM" > "$WORK/run.log" 2>&1 &
PROG=$!
PIDS+=($PROG)
until_true 30 accepts "$POP3" || fail "the program does not listen on $POP3: $(cat "$WORK/run.log")"
until_true 10 accepts "$SMTP" || fail "the program does not listen for SMTP on $SMTP"
xdotool search --onlyvisible --name '^Larkpen-Vazivod Ovida$' > /dev/null 2>&1 &&
    fail "the window is shown; it should start hidden"

pop3_login() {  # password -> prints the server's answer to PASS
    python3 - "$POP3" "$1" << 'PY'
import poplib, sys
p = poplib.POP3("127.0.0.1", int(sys.argv[1]), timeout=30)
p.user("demo")
try:
    print(p.pass_(sys.argv[2]).decode())
except poplib.error_proto as e:
    print(e.args[0].decode())
try:
    p.quit()
except Exception:
    pass
PY
}
notices() { grep -c . "$WORK/notices" || true; }
at_least() { [ "$(notices)" -ge "$1" ]; }

# --- two failures of one cause within a minute: one notification ---------
for i in 1 2; do
    A=$(pop3_login wrong-password)
    case $A in -ERR*) ;; *) fail "log-in $i with a wrong password: $A" ;; esac
done
until_true 15 at_least 1 || fail "no notification for a failed log-in"
# Another cause: the web-mail service is down. Its notification comes after
# any the program sent before, so the count is final then.
kill "$MAILBOX"
wait "$MAILBOX" 2> /dev/null || true
A=$(pop3_login demo)
case $A in -ERR*) ;; *) fail "log-in with the service down: $A" ;; esac
until_true 15 at_least 2 || fail "no notification for the second cause: $(cat "$WORK/notices")"
python3 - "$WORK/notices" << 'PY' || fail "notifications: $(cat "$WORK/notices")"
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
assert len(rows) == 2, rows
for r in rows:
    assert r["app"] == "Larkpen-Vazivod Ovida", r
    assert r["summary"] == "连接失败", r
    assert r["body"].startswith("demo (127.0.0.1): "), r
reasons = [r["body"][len("demo (127.0.0.1): "):] for r in rows]
assert reasons[0] != reasons[1], reasons
assert all(len(x) > 4 for x in reasons), reasons
print("notifications:", *("%s | %s" % (r["summary"], r["body"]) for r in rows), sep="\n  ")
PY
grep -q 'wrong-password' "$VAZIVOD_OVIDA_LOG" "$WORK/notices" && fail "the password reached a file"

# --- the error icon until the window is opened ---------------------------
red_in_tray() {  # the tray's corner holds the error icon's red mark
    import -window root -crop 96x28+928+672 +repage "$WORK/tray.png"
    local n
    n=$(convert "$WORK/tray.png" -fx '(r>0.7 && g<0.3 && b<0.3) ? 1 : 0' -format '%[fx:mean*w*h]' info:)
    [ "${n%.*}" -ge 6 ]
}
no_red_in_tray() { ! red_in_tray; }
until_true 10 red_in_tray || fail "the tray shows no error icon"
convert "$WORK/tray.png" -filter point -resize 300% "$OUT/tray-error.png"
echo "saved $OUT/tray-error.png"

start_mailbox
# A second start shows the running copy's window.
timeout 20 "$PROGRAM" > "$WORK/second.log" 2>&1 || fail "the second copy ended with $?"
main_window() { xdotool search --onlyvisible --name '^Larkpen-Vazivod Ovida$' 2> /dev/null | head -1; }
shown() { [ -n "$(main_window)" ]; }
until_true 10 shown || fail "the window was not shown"
WIN=$(main_window)
until_true 10 no_red_in_tray || fail "the error icon stayed after the window was opened"
convert "$WORK/tray.png" -filter point -resize 300% "$OUT/tray-after-open.png"
echo "saved $OUT/tray-after-open.png"

# --- SMTP sessions as rows -------------------------------------------------
cat > "$WORK/smtp.py" << 'PY'
import smtplib, sys, time
port, password, hold = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
s = smtplib.SMTP("127.0.0.1", port, timeout=30)
s.ehlo("client.test")
try:
    code, text = s.login("demo", password)
    print(code, text.decode(), flush=True)
except smtplib.SMTPAuthenticationError as e:
    print(e.smtp_code, e.smtp_error.decode(), flush=True)
time.sleep(hold)
try:
    s.quit()
except Exception:
    pass
PY
python3 "$WORK/smtp.py" "$SMTP" demo 60 > "$WORK/smtp-ok.log" 2>&1 &
PIDS+=($!)
python3 "$WORK/smtp.py" "$SMTP" wrong-password 0 > "$WORK/smtp-bad.log" 2>&1
answered() { [ -s "$1" ]; }
until_true 20 answered "$WORK/smtp-ok.log" || fail "the SMTP log-in got no answer"
grep -q '^235' "$WORK/smtp-ok.log" || fail "SMTP log-in: $(cat "$WORK/smtp-ok.log")"
grep -q '^535' "$WORK/smtp-bad.log" || fail "SMTP log-in with a wrong password: $(cat "$WORK/smtp-bad.log")"
# The window is open: no notification for what its rows show.
[ "$(notices)" -eq 2 ] || fail "a notification while the window was open: $(cat "$WORK/notices")"
sleep 1  # let the window paint the rows (the failed one stays 15 s)
import -window "$WIN" "$OUT/smtp-rows.png"
echo "saved $OUT/smtp-rows.png"
convert "$OUT/smtp-rows.png" -gravity North -crop 100%x45%+0+0 +repage "$OUT/failed-row.png"
echo "saved $OUT/failed-row.png"

kill -TERM "$PROG"
for _ in $(seq 100); do kill -0 "$PROG" 2> /dev/null || break; sleep 0.1; done
kill -0 "$PROG" 2> /dev/null && fail "SIGTERM did not end the program"
echo "tray notifications, error icon and SMTP rows: ok"
