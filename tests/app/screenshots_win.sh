#!/bin/bash
# Runs the Windows tray program (vazivod-ovida.exe) under wine on a virtual
# X display with a tray (tools/wine-desktop.sh), drives it with messages from
# a small Windows helper (winprobe.exe: reads its list view and status bar,
# posts commands, answers its message boxes) and POP3 clients on Linux
# (python poplib against the sample HTTPMail service), and saves pictures
# into <build>/screenshots/:
#   win-tray-hidden.png    started without arguments: only the tray icon
#   win-second-copy.png    the first copy's window, shown by a second start
#   win-main-show.png      started with -show: the main window at once
#   win-two-sessions.png   two live POP3 sessions as rows
#   win-tray.png           the tray with the animated icon
#   win-tray-menu.png      the tray menu
#   win-failed-row.png     a wrong password: the row kept with its reason
#   win-help.png           the menu's Help: the help index in the desktop's
#                          browser (NetSurf, through wine's winebrowser)
#   win-exit-question.png  the Exit question with the live count
#   win-port-in-use.png    the message when the POP3 port is taken
#   win-port-privilege.png a port below 1024 without privilege (not as root:
#                          wine run by root binds any port)
# Every step waits for its state with a deadline.
# Usage: tests/app/screenshots_win.sh [build-win-folder]   (default: build-win)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build-win}" && pwd)
PROGRAM=$BUILD/bin/vazivod-ovida.exe
PROBE=$BUILD/bin/winprobe.exe
OUT=$BUILD/screenshots
for f in "$PROGRAM" "$PROBE"; do [ -f "$f" ] || { echo "no $f"; exit 2; }; done
mkdir -p "$OUT"
rm -f "$OUT"/win-*.png

WORK=$(mktemp -d)
PIDS=()
# shellcheck source=../../tools/wine-desktop.sh
source "$ROOT/tools/wine-desktop.sh"
cleanup() {
    wine_desktop_stop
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

unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY no_proxy NO_PROXY
# The browser that the help opens keeps its settings in the work folder.
export XDG_CONFIG_HOME=$WORK/xdg-config XDG_CACHE_HOME=$WORK/xdg-cache XDG_DATA_HOME=$WORK/xdg-data
wine_desktop_start "$BUILD/wineprefix-desktop-tray" "$OUT" || fail "no desktop for wine"
# Pages open as on a Windows desktop: .htm files are "htmlfile", opened by
# wine's winebrowser (the prefix leaves out wine's own HTML engine, which
# would have registered the type), which starts the first browser of its
# list that it finds.
wine reg add 'HKCR\.htm' /ve /d htmlfile /f < /dev/null > /dev/null 2>&1 &&
    wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d netsurf-gtk /f \
        < /dev/null > /dev/null 2>&1 || fail "no browser setting in the prefix"

probe() { timeout 30 wine "$PROBE" "$@" < /dev/null 2> /dev/null | tr -d '\r'; }
free_port() { python3 "$ROOT/tests/common/free_port.py"; }
# listening_on <port>: something listens on 127.0.0.1:<port> (wine's
# processes are not the ones the shell started, so by port alone).
listening_on() {
    python3 - "$1" << 'PY'
import sys
port = int(sys.argv[1])
with open("/proc/net/tcp") as f:
    for line in f.readlines()[1:]:
        field = line.split()
        if field[3] == "0A" and int(field[1].split(":")[1], 16) == port:
            sys.exit(0)
sys.exit(1)
PY
}
not_listening_on() { ! listening_on "$1"; }
main_visible() { [ "$(probe visible)" = 1 ]; }
main_hidden() { [ "$(probe visible)" = 0 ]; }
has_main() { [[ $(probe visible) == [01] ]]; }
# The tray area, bottom right, where trayer docks the icons.
tray_shot() {  # file
    import -window root -crop 96x28+928+672 +repage "$1" 2> /dev/null
}

# Menus are the override-redirect windows on the screen.
menus() {
    local id info
    for id in $(xwininfo -root -children 2> /dev/null | awk '/^ +0x/ {print $1}'); do
        info=$(xwininfo -id "$id" 2> /dev/null) || continue
        [[ $info == *'Override Redirect State: yes'* && $info == *IsViewable* ]] && echo "$id"
    done
    return 0
}
# (the ones that were there before it opened are not the menu)
new_menus() { comm -13 <(sort <<< "${BEFORE_MENU:-}") <(menus | sort) | grep . || true; }
menu_open() { [ -n "$(new_menus)" ]; }
menu_closed() { [ -z "$(new_menus)" ]; }

# The sample HTTPMail service with the demo mailbox (user demo, password demo).
python3 "$ROOT/tools/sample_mailbox/server.py" --demo --port 0 --port-file "$WORK/http.port" \
    --user demo --password demo --log "$WORK/requests.log" > /dev/null 2>&1 &
PIDS+=($!)
until_true 10 test -s "$WORK/http.port" || fail "the sample HTTPMail service did not start"
HTTP_SERVER="http://127.0.0.1:$(cat "$WORK/http.port")/svcs/hotmail/httpmail.asp"
KEY='HKCU\Software\Quorvin\Larkpen\PellamSetting'
set_setting() {  # name type value
    timeout 60 wine reg add "$KEY" /v "$1" /t "$2" /d "$3" /f < /dev/null > /dev/null 2>&1 ||
        fail "could not set $1"
}
PORT=$(free_port)
set_setting HttpServer REG_SZ "$HTTP_SERVER"
set_setting POP3Port REG_DWORD "$PORT"
# no SMTP port: 25 would be one port for every test at once
set_setting SMTPPort REG_DWORD 0
set_setting WindowLeft REG_DWORD 120
set_setting WindowTop REG_DWORD 80
set_setting WindowWidth REG_DWORD 760
set_setting WindowHeight REG_DWORD 260
set_setting AllowRemote REG_DWORD 0
# Start with Windows: the Run value is written when the settings are saved.
set_setting AutoStart REG_DWORD 1
RUN_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
run_value() {
    timeout 60 wine reg query "$RUN_KEY" /v 'Larkpen-Vazivod Ovida' < /dev/null 2> /dev/null | tr -d '\r' |
        awk -F'REG_SZ' 'NF > 1 {sub(/^[ \t]+/, "", $2); print $2}' || true
}
timeout 60 wine reg delete "$RUN_KEY" /v 'Larkpen-Vazivod Ovida' /f < /dev/null > /dev/null 2>&1 || true
# only_loopback <port>: listened on at 127.0.0.1, at no other IPv4 address
only_loopback() {
    python3 - "$1" << 'PY'
import sys
port = int(sys.argv[1])
addresses = set()
with open("/proc/net/tcp") as f:
    for line in f.readlines()[1:]:
        field = line.split()
        local, state = field[1], field[3]
        if state == "0A" and int(local.split(":")[1], 16) == port:
            addresses.add(local.split(":")[0])
sys.exit(0 if addresses == {"0100007F"} else 1)
PY
}
MAIN='^Larkpen-Vazivod Ovida$'

# --- started without arguments: hidden, with its tray icon; a second start
# shows the first copy's window and ends with 0 -------------------------------
tray_shot "$WORK/tray-empty.png"
wine "$PROGRAM" < /dev/null > "$WORK/run1.log" 2>&1 &
FIRST=$!
PIDS+=($FIRST)
until_true 30 listening_on "$PORT" || fail "the program does not listen on port $PORT"
only_loopback "$PORT" || fail "the program listens beyond 127.0.0.1 without AllowRemote"
until_true 10 has_main || fail "no main window class registered"
main_hidden || fail "the window is shown without -show"
xdotool search --onlyvisible --name "$MAIN" > /dev/null 2>&1 && fail "a main window is on the screen"
tray_icon_docked() {
    tray_shot "$WORK/tray-now.png"
    ! cmp -s <(convert "$WORK/tray-empty.png" rgb:-) <(convert "$WORK/tray-now.png" rgb:-)
}
until_true 15 tray_icon_docked || fail "no tray icon appeared"
wine_desktop_shot win-tray-hidden > /dev/null
echo "no arguments: hidden, tray icon docked, listening on $PORT"

# The first copy's service is stopped first: the second copy starts it.
probe command 10002 > /dev/null
until_true 15 not_listening_on "$PORT" || fail "Stop did not stop the service"
[ "$(probe status | head -1)" = "服务已停止" ] || fail "status after Stop: $(probe status)"
RC=0
timeout 60 wine "$PROGRAM" -show < /dev/null > "$WORK/run2.log" 2>&1 || RC=$?
[ $RC -eq 0 ] || fail "the second copy ended with $RC"
main_visible || fail "the second copy did not show the first copy's window"
listening_on "$PORT" || fail "the second copy did not start the first copy's service"
[ "$(probe status | head -1)" = "服务已启动" ] || fail "status after the second copy: $(probe status)"
WIN=$(wine_desktop_wait_window "$MAIN" 15) || fail "the first copy's window is not on the screen"
wine_desktop_shot win-second-copy "$WIN" > /dev/null
echo "second copy: ended with 0, the first copy's service started and its window shown"

# Exit with no connection asks nothing and ends the program with 0.
probe command 10004 > /dev/null
until_true 30 eval '! kill -0 $FIRST 2> /dev/null' || fail "Exit did not end the program"
RC=0
wait $FIRST || RC=$?
[ $RC -eq 0 ] || fail "the program ended with $RC"
echo "exit: no question without connections, ended with 0"
RUN=$(run_value)
[[ $RUN == '"'*'vazivod-ovida.exe"' ]] || fail "the Run value after Exit with AutoStart: '$RUN'"
echo "start with Windows: Run value $RUN"
set_setting AutoStart REG_DWORD 0
LOG=$(ls "$WINEPREFIX"/drive_c/users/*/AppData/Local/Larkpen/vazivod-ovida.log 2> /dev/null | head -1)
[ -n "$LOG" ] && grep -q 'Main Service' "$LOG" || fail "no log under %LOCALAPPDATA%\\Larkpen"

# --- -show: the window at once; two sessions; a wrong password --------------
wine "$PROGRAM" -show < /dev/null > "$WORK/run3.log" 2>&1 &
FIRST=$!
PIDS+=($FIRST)
WIN=$(wine_desktop_wait_window "$MAIN" 30) || fail "-show did not show the main window"
until_true 30 listening_on "$PORT" || fail "the program does not listen on port $PORT"
wine_desktop_shot win-main-show "$WIN" > /dev/null
STATUS=$(probe status)
[ "$STATUS" = "$(printf '服务已启动\n端口: %s    联接: 0' "$PORT")" ] || fail "status bar: $STATUS"

cat > "$WORK/client.py" << 'PY'
import poplib, sys, time
port, user, password, hold = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])
pop = poplib.POP3("127.0.0.1", port, timeout=30)
print(pop.getwelcome().decode(), flush=True)
pop.user(user)
try:
    pop.pass_(password)
    print("STAT", pop.stat(), flush=True)
except poplib.error_proto as e:
    print("refused", e, flush=True)
time.sleep(hold)
PY
python3 "$WORK/client.py" "$PORT" demo demo 120 > "$WORK/client1.log" 2>&1 &
PIDS+=($!)
python3 "$WORK/client.py" "$PORT" demo demo 120 > "$WORK/client2.log" 2>&1 &
PIDS+=($!)
answered() { grep -q '^STAT' "$1"; }
until_true 30 answered "$WORK/client1.log" || fail "client 1: $(cat "$WORK/client1.log")"
until_true 30 answered "$WORK/client2.log" || fail "client 2: $(cat "$WORK/client2.log")"
ROWS=$(probe wait-rows 2 10) || fail "rows: $ROWS"
[ "$(grep -c '^127\.0\.0\.1|demo|' <<< "$ROWS")" -eq 2 ] || fail "rows: $ROWS"
two_counted() { [[ $(probe status | tail -1) == "端口: $PORT    联接: 2" ]]; }
until_true 5 two_counted || fail "status bar: $(probe status)"
wine_desktop_shot win-two-sessions "$WIN" > /dev/null
echo "two sessions: $(tr '\n' ';' <<< "$ROWS")"

# The tray icon turns while connections are live; its menu.
until_true 5 tray_icon_docked || true
tray_shot "$OUT/win-tray.png"
BEFORE_MENU=$(menus)
probe tray-menu > /dev/null
until_true 10 menu_open || fail "no tray menu"
wine_desktop_shot win-tray-menu > /dev/null
# A click beside the menu closes it, as it does for a user.
xdotool mousemove 40 600 click 1
until_true 10 menu_closed || fail "the tray menu did not close"
echo "tray: icon and menu pictured"

# A wrong password: the row shows the reason, marked, and stays after the
# session has gone.
python3 "$WORK/client.py" "$PORT" demo wrong-password 0 > "$WORK/client3.log" 2>&1 &
C3=$!
PIDS+=($C3)
until_true 30 eval 'grep -q "^refused" "$WORK/client3.log"' || fail "client 3: $(cat "$WORK/client3.log")"
wait $C3 || true
failed_row() { probe rows | grep -q '^127\.0\.0\.1|demo|失败: '; }
until_true 10 failed_row || fail "no failed row: $(probe rows)"
wine_desktop_shot win-failed-row "$WIN" > /dev/null
ROWS=$(probe rows)
[ "$(wc -l <<< "$ROWS")" -eq 3 ] || fail "rows after the failed session ended: $ROWS"
grep -q 'wrong-password' "$LOG" && fail "the password reached the log"
echo "failed row kept after its session: $(grep '失败' <<< "$ROWS")"

# The menu's Help: the index page of the help beside the program, in the
# desktop's browser.
probe command 20002 > /dev/null
# The browser's window comes first as about:blank; the page's title once
# it has read the page.
HELP=$(wine_desktop_wait_window '^Larkpen-Vazivod Ovida 帮助 - NetSurf$' 60) ||
    fail "Help showed no help page in the browser: $(xdotool search --name ' - NetSurf$' getwindowname %@ 2> /dev/null)"
HELP_TITLE=$(xdotool getwindowname "$HELP")
wine_desktop_shot win-help "$HELP" > /dev/null
kill "$(xdotool getwindowpid "$HELP")" 2> /dev/null || true
wine_desktop_wait_gone "$HELP" 15 || fail "the browser did not end"
echo "help: '$HELP_TITLE' in the browser"

# Exit with two live connections asks, naming the number.
probe command 10004 > /dev/null
QUESTION=$(probe box 确认 15 0) || fail "Exit asked nothing with two connections"
[ "$QUESTION" = "还有2个联接,真的退出吗?" ] || fail "exit question: $QUESTION"
wine_desktop_shot win-exit-question '^确认$' > /dev/null
probe box 确认 5 1 > /dev/null
until_true 30 eval '! kill -0 $FIRST 2> /dev/null' || fail "Exit did not end the program"
wait $FIRST || fail "the program ended with $?"
echo "exit: asked with 2 connections, ended with 0"
[ -z "$(run_value)" ] || fail "the Run value stayed after AutoStart was cleared: $(run_value)"

# --- the port taken by another program --------------------------------------
TAKEN=$(free_port)
python3 -c 'import socket,sys,time
s=socket.socket(); s.bind(("127.0.0.1",int(sys.argv[1]))); s.listen(1); time.sleep(300)' "$TAKEN" &
PIDS+=($!)
until_true 10 listening_on "$TAKEN" || fail "could not take port $TAKEN"
set_setting POP3Port REG_DWORD "$TAKEN"
wine "$PROGRAM" < /dev/null > "$WORK/run4.log" 2>&1 &
FIRST=$!
PIDS+=($FIRST)
TEXT=$(probe box 错误 30 0) || fail "no message for a port in use"
[[ $TEXT == "${TAKEN}端口已被占用. 请参照帮助"* ]] || fail "port-in-use text: $TEXT"
wine_desktop_shot win-port-in-use '^错误$' > /dev/null
probe box 错误 5 1 > /dev/null
until_true 10 main_visible || fail "the window was not shown after the port message"
[ "$(probe status | head -1)" = "服务已停止" ] || fail "status after the port message: $(probe status)"
probe command 10004 > /dev/null
until_true 30 eval '! kill -0 $FIRST 2> /dev/null' || fail "Exit did not end the program"
echo "port in use: message, then the window with the service stopped"

# --- a port below 1024 without privilege ------------------------------------
if [ "$(id -u)" -eq 0 ]; then
    echo "port privilege: skipped (wine run by root binds any port; the choice is tested in app_mainform_logic_tests)"
else
    set_setting POP3Port REG_DWORD 110
    wine "$PROGRAM" < /dev/null > "$WORK/run5.log" 2>&1 &
    FIRST=$!
    PIDS+=($FIRST)
    TEXT=$(probe box 错误 30 0) || fail "no message for a privileged port"
    [[ $TEXT == "110端口需要管理员权限才能使用"* ]] || fail "privileged-port text: $TEXT"
    wine_desktop_shot win-port-privilege '^错误$' > /dev/null
    probe box 错误 5 7 > /dev/null
    probe command 10004 > /dev/null
    until_true 30 eval '! kill -0 $FIRST 2> /dev/null' || fail "Exit did not end the program"
    echo "port privilege: message with the offer of 1110"
fi
echo "PASS"
