#!/usr/bin/env bash
# tools/wine-desktop.sh end to end, in a fresh prefix: Chinese text drawn
# with the fonts of message boxes, dialogs and common controls; a Chinese
# message box and a list view waited for by title, photographed into
# OUTDIR (wine-message-box.png, wine-list-view.png, wine-desktop.png) and
# closed from the keyboard through the window manager; then every process
# of the desktop ended.
# Usage: wine_desktop_check.sh CJK_PROBE.EXE PREFIX OUTDIR
set -euo pipefail
PROBE=$(realpath "$1")
PREFIX=$2
OUT=$3
ROOT=$(cd "$(dirname "$0")/../.." && pwd)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# shellcheck source=../../tools/wine-desktop.sh
source "$ROOT/tools/wine-desktop.sh"
trap wine_desktop_stop EXIT
rm -rf "$PREFIX"
mkdir -p "$OUT"
rm -f "$OUT"/wine-*.png
wine_desktop_start "$PREFIX" "$OUT" || fail "the desktop did not start"
desktop_pids=("${_wine_desktop_pids[@]}")

# --- the fonts ---------------------------------------------------------------
timeout 60 wine "$PROBE" glyphs < /dev/null > "$WINE_DESKTOP_WORK/glyphs.out" 2>&1 || {
    cat "$WINE_DESKTOP_WORK/glyphs.out" >&2
    fail "Chinese characters come out as boxes"
}
tr -d '\r' < "$WINE_DESKTOP_WORK/glyphs.out"

# exited <pid> <code>: the process has ended, with that exit code.
exited() {
    local rc=0
    for _ in $(seq 100); do kill -0 "$1" 2> /dev/null || break; sleep 0.1; done
    kill -0 "$1" 2> /dev/null && return 1
    wait "$1" || rc=$?
    [ "$rc" -eq "$2" ] || { echo "exit code $rc, not $2" >&2; return 1; }
}
# picture <file>: a PNG of at least 120x60 pixels with more than two colours.
picture() {
    local size colours
    size=$(identify -format '%w %h' "$1" 2> /dev/null) || return 1
    colours=$(identify -format '%k' "$1" 2> /dev/null) || return 1
    read -r width height <<< "$size"
    echo "$1: ${width}x${height}, $colours colours"
    [ "$width" -ge 120 ] && [ "$height" -ge 60 ] && [ "$colours" -gt 2 ]
}
# key_to <window> <keys>: once the window has the keyboard focus.
key_to() {
    local id=$1
    shift
    xdotool windowactivate --sync "$id" > /dev/null 2>&1 || xdotool windowfocus --sync "$id"
    for _ in $(seq 50); do
        [ "$(xdotool getwindowfocus 2> /dev/null)" = "$id" ] && break
        sleep 0.1
    done
    xdotool key --clearmodifiers "$@"
}

# --- a message box: Return presses OK (1) --------------------------------------
wine "$PROBE" box < /dev/null > /dev/null 2>&1 &
box_pid=$!
box=$(wine_desktop_wait_window '^确认$' 30) || fail "the message box was not mapped"
file=$(wine_desktop_shot wine-message-box "$box") || fail "no picture of the message box"
picture "$file" || fail "the message box's picture is empty"
key_to "$box" Return
wine_desktop_wait_gone "$box" 10 || fail "Return did not close the message box"
exited $box_pid 1 || fail "the message box did not end with OK"

# --- a list view: alt+F4 (the window manager's close) ends it ------------------
wine "$PROBE" list < /dev/null > /dev/null 2>&1 &
list_pid=$!
list=$(wine_desktop_wait_window '^连接列表$' 30) || fail "the list window was not mapped"
file=$(wine_desktop_shot wine-list-view "$list") || fail "no picture of the list window"
picture "$file" || fail "the list window's picture is empty"
file=$(wine_desktop_shot wine-desktop) || fail "no picture of the screen"
picture "$file" || fail "the screen's picture is empty"
key_to "$list" alt+F4
wine_desktop_wait_gone "$list" 10 || fail "alt+F4 did not close the list window"
exited $list_pid 0 || fail "the list window's program did not end with 0"

# --- the end: nothing of the desktop stays -------------------------------------
display=$DISPLAY
wine_desktop_stop
for p in "${desktop_pids[@]}"; do
    kill -0 "$p" 2> /dev/null && fail "process $p of the desktop still runs after wine_desktop_stop"
done
DISPLAY=$display xdpyinfo > /dev/null 2>&1 && fail "the display $display still answers"
echo "PASS: pictures in $OUT"
