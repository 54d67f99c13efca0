#!/bin/bash
# Runs the tray program on a virtual X display with a real system tray
# (trayer) and a window manager (openbox), connects two POP3
# clients, and saves screenshots into <build>/screenshots/:
#   main-window.png   the main window with the two live connections
#   tray.png          the tray with the animated icon, three frames
#   tray-menu.png     the tray menu
#   no-tray.png       the message when no tray appears within 10 s, and
#   no-tray-window.png  the program going on without a tray (ordinary window)
#   failed-session.png  a session whose log-in failed, its row kept with the reason
#   status-bar.png    the status bar: service state, port and live count
#   help-port.png     the help window on the port page
#   permission-box.png  a port below 1024 without privilege: port 1110 offered
#   second-copy.png   the first copy's window, shown again by a second start
#   exit-question.png the Exit question with the live count
#   options-0..2.png  the three pages of the Options sheet
#   about.png         the About box
#   port-in-use.png   the message when the POP3 port is taken, and
#   port-in-use-window.png  the window shown after it (service stopped)
# Checks on the way: the second copy ends with 0 and the first one's window
# comes back. Every step waits for the state it needs (a window mapped or
# gone, the input focus, a menu open, a port listening), with a deadline.
# Needs xvfb, openbox, trayer, xdotool, imagemagick, x11-utils,
# x11-xserver-utils, fonts-wqy-microhei, python3 (tools/deps.sh test).
# Usage: tests/app/screenshots.sh [build-folder]   (default: build)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
PROGRAM=$BUILD/bin/vazivod-ovida
OUT=$BUILD/screenshots
[ -x "$PROGRAM" ] || { echo "no $PROGRAM"; exit 2; }
mkdir -p "$OUT"
rm -f "$OUT"/*.png

WORK=$(mktemp -d)
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ -n "${KEEP_WORK:-}" ]; then echo "work folder: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

for need in Xvfb:xvfb openbox:openbox trayer:trayer xdotool:xdotool import:imagemagick \
    convert:imagemagick xwininfo:x11-utils xdpyinfo:x11-utils xprop:x11-utils \
    xsetroot:x11-xserver-utils python3:python3; do
    command -v "${need%%:*}" > /dev/null ||
        fail "${need%%:*} not installed: apt-get install ${need#*:}"
done

# until_true <seconds> <command...>: runs the command every 0.1 s until it
# succeeds; fails (status 1) once the seconds have passed.
until_true() {
    local deadline=$((SECONDS + $1))
    shift
    while ! "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

# The X server picks a free display itself and writes its number once it
# accepts clients. -noreset: without it the server resets when its last
# client (the xdpyinfo below) leaves, and a client connecting during the
# reset (openbox, next) is refused now and then.
Xvfb -displayfd 3 -noreset -screen 0 1024x700x24 -nolisten tcp 3> "$WORK/display" > "$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
until_true 20 test -s "$WORK/display" || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
export DISPLAY=:$(cat "$WORK/display")
xdpyinfo > /dev/null 2>&1 || fail "Xvfb does not answer on $DISPLAY"

# The window manager: minimising, activation and frames are its work.
openbox --sm-disable > "$WORK/openbox.log" 2>&1 &
PIDS+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id'; }
until_true 15 wm_running || fail "openbox did not start: $(cat "$WORK/openbox.log")"
xsetroot -solid '#4a6f8a' 2> /dev/null || true

free_port() {
    python3 "$ROOT/tests/common/free_port.py"
}
# listening <pid> <port>: the process listens on that TCP port.
listening() {
    python3 - "$1" "$2" << 'PY'
import os, sys
pid, port = sys.argv[1], int(sys.argv[2])
inodes = set()
try:
    for fd in os.listdir("/proc/%s/fd" % pid):
        try:
            target = os.readlink("/proc/%s/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
except OSError:
    sys.exit(1)
with open("/proc/net/tcp") as f:
    for line in f.readlines()[1:]:
        field = line.split()
        if field[3] == "0A" and int(field[1].split(":")[1], 16) == port and field[9] in inodes:
            sys.exit(0)
sys.exit(1)
PY
}
# handles_term <pid>: the process has its own SIGTERM handler in place.
handles_term() {
    local caught
    caught=$(awk '/^SigCgt:/ {print $2}' "/proc/$1/status" 2> /dev/null) || return 1
    [ -n "$caught" ] && (((0x$caught >> 14) & 1))
}
# tray_ready: a system tray has taken its selection on this display.
tray_ready() {
    python3 - << 'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
display = x.XOpenDisplay(None)
if not display:
    sys.exit(1)
owner = x.XGetSelectionOwner(display, x.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0))
sys.exit(0 if owner else 1)
PY
}

# Private settings, runtime folder and log.
export XDG_CONFIG_HOME=$WORK/config
export XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$XDG_CONFIG_HOME/Quorvin/Larkpen" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export VAZIVOD_OVIDA_LOG=$WORK/vazivod.log
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY no_proxy NO_PROXY
PORT=$(free_port)
# The sample HTTPMail service with the demo mailbox (user demo, password
# demo), so that a client that logs in shows its user name and status.
python3 "$ROOT/tools/sample_mailbox/server.py" --demo --port 0 --port-file "$WORK/http.port" \
    --user demo --password demo --log "$WORK/requests.log" > /dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/http.port" ] && break; sleep 0.1; done
[ -s "$WORK/http.port" ] || fail "the sample HTTPMail service did not start"
HTTP_SERVER="http://127.0.0.1:$(cat "$WORK/http.port")/svcs/hotmail/httpmail.asp"
write_settings() {  # port
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quorvin\\Larkpen\\PellamSetting]\r\n"HttpServer"="%s"\r\n"POP3Port"=dword:%08x\r\n"SMTPPort"=dword:00000000\r\n"WindowLeft"=dword:00000078\r\n"WindowTop"=dword:00000050\r\n"WindowWidth"=dword:000001b1\r\n"WindowHeight"=dword:000000fa\r\n' \
        "$HTTP_SERVER" "$1" > "$XDG_CONFIG_HOME/Quorvin/Larkpen/PellamSetting.reg"
}
write_settings "$PORT"

wait_window() {  # name-regex [seconds] -> prints the id of a visible window
    local deadline=$((SECONDS + ${2:-15})) id
    while [ $SECONDS -lt $deadline ]; do
        id=$(xdotool search --onlyvisible --name "$1" 2> /dev/null | head -1 || true)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        sleep 0.2
    done
    return 1
}
viewable() { xwininfo -id "$1" 2> /dev/null | grep -q 'IsViewable'; }
not_viewable() { ! viewable "$1"; }
wait_gone() {  # window-id: until it is no longer viewable
    until_true 10 not_viewable "$1"
}
none_visible() { ! xdotool search --onlyvisible --name "$1" > /dev/null 2>&1; }
wait_hidden() {  # name-regex
    until_true 10 none_visible "$1"
}
# The override-redirect windows (menus) of a process that are on the screen.
popups_of() {  # pid
    local id
    for id in $(xdotool search --onlyvisible --pid "$1" 2> /dev/null); do
        xwininfo -id "$id" 2> /dev/null | grep -q 'Override Redirect State: yes' && echo "$id"
    done
}
wait_popup() {  # pid -> prints the id of a menu of that process once one is open
    local deadline=$((SECONDS + 10)) id
    while [ $SECONDS -lt $deadline ]; do
        id=$(popups_of "$1" | head -1)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        sleep 0.1
    done
    return 1
}
has_focus() {  # window-id: the keyboard focus is in that window
    [ "$(xdotool getwindowfocus 2> /dev/null)" = "$1" ]
}
capture() {  # window-id|root[:crop] file: a window with the frame the window manager put around it
    case $1 in root:*)
        import -window root -crop "${1#root:}" +repage "$2"
        return
        ;;
    esac
    local frame
    frame=$(xwininfo -id "$1" -tree 2> /dev/null | awk '/Parent window id/ {print $4}' || true)
    if [ -n "$frame" ] && [ "$frame" != "$(xwininfo -root | awk '/Window id/ {print $4}')" ]; then
        import -window "$frame" "$2"
    else
        import -window "$1" "$2"
    fi
}
# Once the window is on the screen, the picture is taken when two captures
# 0.2 s apart agree (the window has painted); after 5 s it is taken anyway.
shoot() {  # window-id|root:crop file
    case $1 in root:*) ;; *) until_true 10 viewable "$1" || fail "window $1 not on the screen for $2" ;; esac
    local deadline=$((SECONDS + 5))
    capture "$1" "rgb:$WORK/shot-a"
    while [ $SECONDS -lt $deadline ]; do
        sleep 0.2
        capture "$1" "rgb:$WORK/shot-b"
        cmp -s "$WORK/shot-a" "$WORK/shot-b" && break
        mv "$WORK/shot-b" "$WORK/shot-a"
    done
    capture "$1" "$OUT/$2"
    echo "saved $OUT/$2"
}
key_to() {  # window-id keys...: once the window has the keyboard focus
    local id=$1; shift
    xdotool windowactivate --sync "$id" 2> /dev/null || xdotool windowfocus --sync "$id"
    until_true 10 has_focus "$id" || fail "window $id did not get the keyboard focus"
    xdotool key --clearmodifiers "$@"
}

MAIN='^Larkpen-Vazivod Ovida$'
OPTIONS='^Larkpen-Vazivod Ovida: 选项$'

# --- no tray yet: after waiting for one, the program says so and goes on with
# its main window as an ordinary window; closing it asks, then ends it -------
"$PROGRAM" > "$WORK/run0.log" 2>&1 &
ZERO=$!
PIDS+=($ZERO)
BOX=$(wait_window "$MAIN" 25) || fail "no message without a tray"
shoot "$BOX" no-tray.png
key_to "$BOX" Return
wait_gone "$BOX" || fail "the no-tray message did not close"
WIN=$(wait_window "$MAIN" 10) || fail "without a tray the main window was not shown"
kill -0 $ZERO 2> /dev/null || fail "without a tray the program ended"
shoot "$WIN" no-tray-window.png
if command -v openbox > /dev/null; then
    key_to "$WIN" alt+F4  # the close box, through the window manager
    Q=$(wait_window '^确认$' 10) || fail "closing the window without a tray asked nothing"
    key_to "$Q" Return
else
    key_to "$WIN" alt+s
    sleep 0.5
    xdotool key x
fi
for _ in $(seq 100); do kill -0 $ZERO 2> /dev/null || break; sleep 0.1; done
kill -0 $ZERO 2> /dev/null && fail "without a tray closing did not end the program"
RC=0
wait $ZERO || RC=$?
[ $RC -eq 0 ] || fail "without a tray the program ended with $RC"
echo "no tray: message shown, window used, closed after the question, ended with 0"

trayer --edge bottom --align right --widthtype pixel --width 96 --heighttype pixel --height 28 \
    --SetDockType true --SetPartialStrut true --transparent false --tint 0xd8d8d8 \
    > "$WORK/trayer.log" 2>&1 &
PIDS+=($!)
until_true 15 tray_ready || fail "trayer did not take the tray: $(cat "$WORK/trayer.log")"

# --- first run: the main window, the tray, two clients, a second copy -------
"$PROGRAM" -show > "$WORK/run1.log" 2>&1 &
FIRST=$!
PIDS+=($FIRST)
WIN=$(wait_window "$MAIN") || fail "main window not shown"
until_true 15 listening $FIRST "$PORT" || fail "the program does not listen on port $PORT"

cat > "$WORK/client.py" << 'PY'
import socket, sys, time
port, user = int(sys.argv[1]), sys.argv[2]
s = socket.create_connection(("127.0.0.1", port), 5)
f = s.makefile("rb")
greeting = f.readline()
assert greeting.startswith(b"+OK"), greeting
s.sendall(("USER %s\r\n" % user).encode())
print(f.readline().decode().strip(), flush=True)
if len(sys.argv) > 4:  # log in too; the connection stays open whatever the answer
    s.sendall(("PASS %s\r\n" % sys.argv[4]).encode())
    try:
        print(f.readline().decode().strip(), flush=True)
    except socket.timeout:
        print("(no answer to PASS)", flush=True)
time.sleep(float(sys.argv[3]))
PY
python3 "$WORK/client.py" "$PORT" demo 120 demo > "$WORK/client1.log" 2>&1 &
C1=$!
PIDS+=($C1)
python3 "$WORK/client.py" "$PORT" bob@hotmail.com 120 > "$WORK/client2.log" 2>&1 &
C2=$!
PIDS+=($C2)
answered() {  # log lines
    [ "$(wc -l < "$1")" -ge "$2" ]
}
until_true 20 answered "$WORK/client1.log" 2 || fail "client 1: $(cat "$WORK/client1.log")"
until_true 20 answered "$WORK/client2.log" 1 || fail "client 2: $(cat "$WORK/client2.log")"
grep -q '^+OK' "$WORK/client1.log" || fail "client 1: $(cat "$WORK/client1.log")"
grep -q '^+OK' "$WORK/client2.log" || fail "client 2: $(cat "$WORK/client2.log")"
shoot "$WIN" main-window.png

# A log-in with a wrong password: the row stays, marked, with the reason.
python3 "$WORK/client.py" "$PORT" demo 1 wrong-password > "$WORK/client3.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do grep -q '^-ERR' "$WORK/client3.log" 2> /dev/null && break; sleep 0.2; done
grep -q '^-ERR User log in failed' "$WORK/client3.log" || fail "client 3: $(cat "$WORK/client3.log")"
sleep 2  # the client has gone; its row stays for 15 s
shoot "$WIN" failed-session.png
grep -q 'Log-in at the gateway failed: HTTP status 401; user demo' "$VAZIVOD_OVIDA_LOG" ||
    fail "no failure line in the log"
grep -q 'wrong-password' "$VAZIVOD_OVIDA_LOG" && fail "the password reached the log"
convert "$OUT/failed-session.png" -gravity South -crop 100%x34+0+0 +repage "$OUT/status-bar.png"
echo "saved $OUT/status-bar.png"

# The tray (bottom right), three times half a second apart: the frames turn.
import -window root "$OUT/desktop.png" && echo "saved $OUT/desktop.png"
for i in 0 1 2; do
    import -window root -crop 96x28+928+672 "$WORK/tray-raw-$i.png"
    convert "$WORK/tray-raw-$i.png" +repage -filter point -resize 300% "$WORK/tray-$i.png"
    sleep 0.5
done
convert "$WORK/tray-0.png" "$WORK/tray-1.png" "$WORK/tray-2.png" -append "$OUT/tray.png"
echo "saved $OUT/tray.png"

# The tray menu (right button), then a double click on the icon shows the
# window that minimising hid.
TRAY_X=1012
TRAY_Y=686
xdotool mousemove $TRAY_X $TRAY_Y click 3
MENU=$(wait_popup $FIRST) || fail "no tray menu"
until_true 10 viewable "$MENU" || fail "the tray menu is not on the screen"
shoot root:260x200+764+480 tray-menu.png
xdotool key Escape
wait_gone "$MENU" || fail "Escape did not close the tray menu"
xdotool windowminimize "$WIN"
wait_hidden "$MAIN" || fail "minimising did not hide the window"
xdotool mousemove $TRAY_X $TRAY_Y click --repeat 2 --delay 60 1
WIN=$(wait_window "$MAIN" 10) || fail "a double click on the tray icon did not show the window"
echo "double click on the tray icon: window shown"

# Minimising hides the window; a second copy shows it again and ends.
xdotool windowminimize "$WIN"
wait_hidden "$MAIN" || fail "minimising did not hide the window"
START=$SECONDS
timeout 20 "$PROGRAM" > "$WORK/second.log" 2>&1
RC=$?
[ $RC -eq 0 ] || fail "second copy ended with $RC"
kill -0 $FIRST || fail "first copy is gone"
WIN=$(wait_window "$MAIN" 10) || fail "second copy did not show the first one's window"
echo "second copy ended with 0 after $((SECONDS - START)) s; first window shown again"
shoot "$WIN" second-copy.png

# Exit with two live connections asks first.
key_to "$WIN" alt+s
wait_popup $FIRST > /dev/null || fail "alt+s did not open the menu"
xdotool key x
Q=$(wait_window '^确认$' 10) || fail "no Exit question"
shoot "$Q" exit-question.png
key_to "$Q" Return
for _ in $(seq 100); do kill -0 $FIRST 2> /dev/null || break; sleep 0.1; done
kill -0 $FIRST 2> /dev/null && fail "Exit did not end the program"
wait $FIRST || fail "the program ended with $?"
kill $C1 $C2 2> /dev/null || true

# --- second run: the Options pages and the About box, then Exit ------------
VAZIVOD_OVIDA_OPEN=options0,options1,options2,about,helpport,exit "$PROGRAM" > "$WORK/run2.log" 2>&1 &
SECOND=$!
PIDS+=($SECOND)
for page in 0 1 2; do
    SHEET=$(wait_window "$OPTIONS") || fail "Options page $page not shown"
    shoot "$SHEET" "options-$page.png"
    key_to "$SHEET" Escape
    wait_gone "$SHEET" || fail "Options did not close"
done
ABOUT=$(wait_window '^关于$') || fail "About box not shown"
shoot "$ABOUT" about.png
key_to "$ABOUT" Escape
HELP=$(wait_window '^Larkpen-Vazivod Ovida 帮助$') || fail "help window not shown"
shoot "$HELP" help-port.png
key_to "$HELP" Escape
for _ in $(seq 100); do kill -0 $SECOND 2> /dev/null || break; sleep 0.1; done
kill -0 $SECOND 2> /dev/null && fail "the second run did not end"

# --- third run: the POP3 port is taken -------------------------------------
BUSY=$(free_port)
python3 -c "import socket,time; s=socket.socket(); s.bind(('0.0.0.0',$BUSY)); s.listen(1); time.sleep(60)" &
HOLDER=$!
PIDS+=($HOLDER)
until_true 15 listening $HOLDER "$BUSY" || fail "the port holder did not listen on $BUSY"
write_settings "$BUSY"
"$PROGRAM" > "$WORK/run3.log" 2>&1 &
THIRD=$!
PIDS+=($THIRD)
BOX=$(wait_window '^错误$') || fail "no port-in-use message"
shoot "$BOX" port-in-use.png
key_to "$BOX" Return
# then the window is shown, with the service stopped; Exit asks nothing
WIN=$(wait_window "$MAIN" 10) || fail "the window was not shown after the port message"
shoot "$WIN" port-in-use-window.png
key_to "$WIN" alt+s
wait_popup $THIRD > /dev/null || fail "alt+s did not open the menu"
xdotool key x
for _ in $(seq 100); do kill -0 $THIRD 2> /dev/null || break; sleep 0.1; done
kill -0 $THIRD 2> /dev/null && fail "the third run did not end"

# --- a port below 1024 without the privilege: port 1110 is offered ---------
# As root the program runs without the capability to bind low ports.
RUN_UNPRIVILEGED=()
if [ "$(id -u)" -eq 0 ]; then
    RUN_UNPRIVILEGED=(setpriv --bounding-set=-net_bind_service --inh-caps=-net_bind_service)
fi
write_settings 110
"${RUN_UNPRIVILEGED[@]}" "$PROGRAM" > "$WORK/run-priv.log" 2>&1 &
PRIV=$!
PIDS+=($PRIV)
BOX=$(wait_window '^错误$') || fail "no message for the privileged port"
shoot "$BOX" permission-box.png
grep -q 'Socket error: \[10013\]: Permission denied' "$VAZIVOD_OVIDA_LOG" ||
    fail "the log does not name the permission error"
key_to "$BOX" Escape  # keeps port 110 (switching is tested in test_app_mainform)
WIN=$(wait_window "$MAIN" 10) || fail "the window was not shown after the permission message"
key_to "$WIN" alt+s
sleep 0.5
xdotool key x
for _ in $(seq 100); do kill -0 $PRIV 2> /dev/null || break; sleep 0.1; done
kill -0 $PRIV 2> /dev/null && fail "the run with the privileged port did not end"
echo "privileged port: port 1110 offered"

# --- fourth run: the session's end signal ends the program in order ---------
write_settings "$PORT"
VAZIVOD_OVIDA_LOG=$WORK/run4-vazivod.log "$PROGRAM" > "$WORK/run4.log" 2>&1 &
FOURTH=$!
PIDS+=($FOURTH)
# SIGTERM once the service listens and the program has its handler for it.
until_true 20 listening $FOURTH "$PORT" || fail "the fourth run does not listen on port $PORT"
until_true 20 handles_term $FOURTH || fail "the fourth run has no SIGTERM handler"
kill -TERM $FOURTH
for _ in $(seq 100); do kill -0 $FOURTH 2> /dev/null || break; sleep 0.1; done
kill -0 $FOURTH 2> /dev/null && fail "SIGTERM did not end the program"
wait $FOURTH || fail "after SIGTERM the program ended with $?"
grep -q 'Main Service Stopped' "$WORK/run4-vazivod.log" || fail "the service was not stopped at the end"
echo "SIGTERM: ended with 0, service stopped"

echo "screenshots in $OUT"
