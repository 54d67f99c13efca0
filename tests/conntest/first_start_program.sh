#!/bin/bash
# The tray program itself on its first start: on a virtual display with a
# window manager and a tray, with a fresh home (no settings at all), the
# Options sheet opens by itself on the server page with the URL field
# focused; its picture goes to <build>/screenshots/first-start-program.png.
# The URL typed there is saved with OK, and the next start, which finds it,
# opens the main window with -show and no sheet. The program listens on the
# default POP3 port of a fresh home (110): when that is taken, its message
# comes besides the sheet and changes nothing here.
#
#   tests/conntest/first_start_program.sh <build>
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
PROGRAM=$BUILD/bin/vazivod-ovida
OUT=$BUILD/screenshots
[ -x "$PROGRAM" ] || { echo "no $PROGRAM"; exit 2; }
mkdir -p "$OUT"

WORK=$(mktemp -d)
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

until_true() {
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
trayer --edge bottom --align right --widthtype pixel --width 96 --heighttype pixel --height 28 \
    --SetDockType true --transparent false > "$WORK/trayer.log" 2>&1 &
PIDS+=($!)
tray_ready() { xprop -root 2> /dev/null | grep -q . && xdotool search --class trayer > /dev/null 2>&1; }
until_true 15 tray_ready || fail "trayer did not start"

# A home of its own: no settings file, nothing in the environment.
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export VAZIVOD_OVIDA_LOG=$WORK/vazivod.log QT_QPA_PLATFORM=xcb
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY no_proxy NO_PROXY VAZIVOD_OVIDA_OPEN
SETTINGS=$XDG_CONFIG_HOME/Quorvin/Larkpen/PellamSetting.reg

wait_window() {  # name-regex [seconds] -> the id of a visible window
    local deadline=$((SECONDS + ${2:-20})) id
    while [ $SECONDS -lt $deadline ]; do
        id=$(xdotool search --onlyvisible --name "$1" 2> /dev/null | head -1 || true)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        sleep 0.2
    done
    return 1
}

"$PROGRAM" > "$WORK/run1.log" 2>&1 &
FIRST=$!
PIDS+=($FIRST)
SHEET=$(wait_window 'Larkpen-Vazivod Ovida: 选项') || fail "no Options sheet on a first start: $(cat "$WORK/run1.log")"
sleep_until_drawn() { xwininfo -id "$SHEET" 2> /dev/null | grep -q IsViewable; }
until_true 10 sleep_until_drawn || fail "the sheet is not on the screen"
# The window manager gives it the keyboard: typing goes to the URL field.
xdotool windowactivate --sync "$SHEET" 2> /dev/null || true
xdotool key ctrl+a
xdotool type 'http://typed.example/svcs/hotmail/httpmail.asp'
import -window "$SHEET" "$OUT/first-start-program.png"
# OK, so the URL typed goes into the settings saved.
xdotool key Return
saved() { grep -q '"HttpServer"="http://typed.example/svcs/hotmail/httpmail.asp"' "$SETTINGS" 2> /dev/null; }
until_true 15 saved || fail "the URL typed on the first start's sheet is not saved: $(cat "$SETTINGS" 2>&1)"
kill -TERM "$FIRST"
wait "$FIRST" || true
echo "first start: the sheet opened, the URL typed into it was saved"

# The next start finds the URL: -show opens the main window, and the sheet
# stays closed while the main window is up.
"$PROGRAM" -show > "$WORK/run2.log" 2>&1 &
SECOND=$!
PIDS+=($SECOND)
wait_window '^Larkpen-Vazivod Ovida$' > /dev/null || fail "no main window on the second start"
if xdotool search --onlyvisible --name 'Larkpen-Vazivod Ovida: 选项' > /dev/null 2>&1; then
    fail "the Options sheet opened again on a start with settings"
fi
kill -TERM "$SECOND"
wait "$SECOND" || true
echo "second start: no sheet"
