#!/bin/bash
# The tray program in English (LANG=en_US.UTF-8) on a virtual X display with
# a window manager (openbox) and, after the first step, a tray (trayer);
# pictures into <build>/screenshots/en/:
#   no-tray.png, no-tray-window.png, close-question.png  without a tray:
#                     "Shell Notify Failed!" with its English line, the
#                     ordinary window, and the question its close box asks
#   main-window.png   a session whose log-in failed, its row in English
#   options-0..2.png  the three Options pages ("...: Options")
#   conntest.png      the server page's "Test connection" dialog after a good
#                     test against the sample service
#   about.png         the About box
#   help-port.png     the help window on the English port page
#   options-zh.png    Language=zh_CN under the English desktop: the Chinese sheet
# Each step waits, with a deadline, for the window whose English (or, set,
# Chinese) title it expects.
# Usage: tests/english/screenshots_en.sh [build-folder]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
PROGRAM=$BUILD/bin/vazivod-ovida
OUT=$BUILD/screenshots/en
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
fail() { echo "FAIL: $*" >&2; exit 1; }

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
xdpyinfo > /dev/null 2>&1 || fail "Xvfb does not answer on $DISPLAY"
openbox --sm-disable > "$WORK/openbox.log" 2>&1 &
PIDS+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id'; }
until_true 15 wm_running || fail "openbox did not start: $(cat "$WORK/openbox.log")"
tray_ready() {  # a system tray has taken its selection on this display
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
sys.exit(0 if x.XGetSelectionOwner(display, x.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0)) else 1)
PY
}

export XDG_CONFIG_HOME=$WORK/config XDG_RUNTIME_DIR=$WORK/run VAZIVOD_OVIDA_LOG=$WORK/vazivod.log
mkdir -p "$XDG_CONFIG_HOME/Quorvin/Larkpen" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY no_proxy NO_PROXY LC_ALL LC_MESSAGES LANGUAGE
# The tools read titles in UTF-8; the program gets the English desktop.
export LANG=C.UTF-8
PROGRAM_LANG=en_US.UTF-8
PORT=$(python3 "$ROOT/tests/common/free_port.py")
python3 "$ROOT/tools/sample_mailbox/server.py" --demo --port 0 --port-file "$WORK/http.port" \
    --user demo --password demo --log "$WORK/requests.log" > /dev/null 2>&1 &
PIDS+=($!)
until_true 10 test -s "$WORK/http.port" || fail "the sample HTTPMail service did not start"
settings() {  # language ("" for none)
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quorvin\\Larkpen\\PellamSetting]\r\n"HttpServer"="http://127.0.0.1:%s/svcs/hotmail/httpmail.asp"\r\n"POP3Port"=dword:%08x\r\n' \
        "$(cat "$WORK/http.port")" "$PORT" > "$XDG_CONFIG_HOME/Quorvin/Larkpen/PellamSetting.reg"
    [ -z "$1" ] || printf '"Language"="%s"\r\n' "$1" >> "$XDG_CONFIG_HOME/Quorvin/Larkpen/PellamSetting.reg"
}

wait_window() {  # name-regex [seconds] -> the id of a visible window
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
has_focus() { [ "$(xdotool getwindowfocus 2> /dev/null)" = "$1" ]; }
capture() {  # window-id file: with the frame the window manager put around it
    local frame
    frame=$(xwininfo -id "$1" -tree 2> /dev/null | awk '/Parent window id/ {print $4}' || true)
    if [ -n "$frame" ] && [ "$frame" != "$(xwininfo -root | awk '/Window id/ {print $4}')" ]; then
        import -window "$frame" "$2"
    else
        import -window "$1" "$2"
    fi
}
shoot() {  # window-id file: once two captures 0.2 s apart agree (at most 5 s)
    until_true 10 viewable "$1" || fail "window $1 not on the screen for $2"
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
key_to() {  # window-id keys...
    local id=$1
    shift
    xdotool windowactivate --sync "$id" 2> /dev/null || xdotool windowfocus --sync "$id"
    until_true 10 has_focus "$id" || fail "window $id did not get the keyboard focus"
    xdotool key --clearmodifiers "$@"
}
ended() { ! kill -0 "$1" 2> /dev/null; }
handles_term() {  # pid: the process has its own SIGTERM handler in place
    local caught
    caught=$(awk '/^SigCgt:/ {print $2}' "/proc/$1/status" 2> /dev/null) || return 1
    [ -n "$caught" ] && (((0x$caught >> 14) & 1))
}
stop_program() {  # pid: SIGTERM ends the loop in order
    until_true 15 handles_term "$1" || fail "the program has no SIGTERM handler"
    kill -TERM "$1" 2> /dev/null || true
    until_true 15 ended "$1" || fail "the program did not end on SIGTERM"
    wait "$1" 2> /dev/null || true
}

MAIN='^Larkpen-Vazivod Ovida$'

# --- no tray: the message in two languages' worth of words, then the window --
settings ""
LANG=$PROGRAM_LANG "$PROGRAM" > "$WORK/run0.log" 2>&1 &
P=$!
PIDS+=($P)
BOX=$(wait_window "$MAIN" 25) || fail "no message without a tray"
shoot "$BOX" no-tray.png
key_to "$BOX" Return
until_true 10 not_viewable "$BOX" || fail "the no-tray message did not close"
WIN=$(wait_window "$MAIN" 10) || fail "without a tray the main window was not shown"
shoot "$WIN" no-tray-window.png
key_to "$WIN" alt+F4  # the close box, through the window manager
Q=$(wait_window '^Confirm$' 10) || fail "closing the window without a tray asked nothing in English"
shoot "$Q" close-question.png
key_to "$Q" Return
until_true 15 ended $P || fail "without a tray closing did not end the program"
wait $P || fail "without a tray the program ended with $?"

trayer --edge bottom --align right --widthtype pixel --width 96 --heighttype pixel --height 28 \
    > "$WORK/trayer.log" 2>&1 &
PIDS+=($!)
until_true 15 tray_ready || fail "trayer did not start: $(cat "$WORK/trayer.log")"

# --- the main window with a failed log-in's row ------------------------------
LANG=$PROGRAM_LANG "$PROGRAM" -show > "$WORK/run1.log" 2>&1 &
P=$!
PIDS+=($P)
WIN=$(wait_window "$MAIN") || fail "main window not shown"
python3 - "$PORT" > "$WORK/client.log" 2>&1 << 'PY'
import socket, sys, time
port = int(sys.argv[1])
for _ in range(100):
    try:
        s = socket.create_connection(("127.0.0.1", port), 5)
        break
    except OSError:
        time.sleep(0.1)
f = s.makefile("rb")
print(f.readline().decode().strip())
s.sendall(b"USER demo\r\n")
print(f.readline().decode().strip())
s.sendall(b"PASS wrong\r\n")
print(f.readline().decode().strip())
PY
grep -q '^-ERR' "$WORK/client.log" || fail "the wrong password was not refused: $(cat "$WORK/client.log")"
sleep 0.5  # the row's message travels through the event loop
shoot "$WIN" main-window.png
stop_program $P

# --- the Options pages, the About box and the help, by their English titles --
tested() { grep -q 'Connection test: succeeded' "$VAZIVOD_OVIDA_LOG" 2> /dev/null; }
connection_test() {  # sheet-id: from the URL edit, Tab to "Default", Tab to "Test connection"
    local dialog
    key_to "$1" Tab Tab space
    dialog=$(wait_window '^Test connection$') || fail "the English connection test dialog not shown"
    key_to "$dialog" d e m o Tab d e m o Return
    until_true 20 tested || fail "the connection test did not succeed: $(tail -5 "$VAZIVOD_OVIDA_LOG")"
    shoot "$dialog" conntest.png
    key_to "$dialog" Escape
    until_true 10 not_viewable "$dialog" || fail "the connection test dialog did not close"
}
VAZIVOD_OVIDA_OPEN=options0,options1,options2,about,helpport,exit LANG=$PROGRAM_LANG "$PROGRAM" > "$WORK/run2.log" 2>&1 &
P=$!
PIDS+=($P)
for page in 0 1 2; do
    SHEET=$(wait_window '^Larkpen-Vazivod Ovida: Options$') || fail "English Options page $page not shown"
    shoot "$SHEET" "options-$page.png"
    if [ $page = 1 ]; then connection_test "$SHEET"; fi
    key_to "$SHEET" Escape
    until_true 10 not_viewable "$SHEET" || fail "Options did not close"
done
ABOUT=$(wait_window '^About$') || fail "English About box not shown"
shoot "$ABOUT" about.png
key_to "$ABOUT" Escape
HELP=$(wait_window '^Larkpen-Vazivod Ovida Help$') || fail "English help window not shown"
shoot "$HELP" help-port.png
key_to "$HELP" Escape
until_true 20 ended $P || fail "the program did not exit"
wait $P || fail "the program ended with $?"

# --- Language=zh_CN under the English desktop: the Chinese face --------------
settings zh_CN
VAZIVOD_OVIDA_OPEN=options2,exit LANG=$PROGRAM_LANG "$PROGRAM" > "$WORK/run3.log" 2>&1 &
P=$!
PIDS+=($P)
# xdotool's patterns do not match Chinese titles: the title is read instead.
SHEET=$(wait_window '^Larkpen-Vazivod Ovida: ') || fail "Options not shown with Language=zh_CN"
TITLE=$(xdotool getwindowname "$SHEET")
[ "$TITLE" = "Larkpen-Vazivod Ovida: 选项" ] || fail "with Language=zh_CN the Options are titled '$TITLE'"
shoot "$SHEET" options-zh.png
key_to "$SHEET" Escape
until_true 20 ended $P || fail "the program did not exit"
wait $P || fail "the program ended with $?"
echo "English face: every window found by its English title; Language=zh_CN gives the Chinese one"
