#!/usr/bin/env bash
# win32_sheet_shots.sh BUILD TEST-PROGRAM [GTEST-ARGS...]: runs the Windows
# Options sheet's test program on a virtual desktop (tools/wine-desktop.sh,
# in the prefix BUILD/wineprefix-desktop-options) and takes the screenshots it asks
# for into BUILD/screenshots: it writes NAME.want holding the window's
# title, this script answers with NAME.png. Status: the test program's.
set -uo pipefail
build=$(cd "$1" && pwd)
program=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine-desktop.sh"
trap wine_desktop_stop EXIT

shots=$build/screenshots
mkdir -p "$shots"
rm -f "$shots"/*.want "$shots"/*.failed
wine_desktop_start "$build/wineprefix-desktop-options" "$shots" || exit 1

VAZIVOD_SHOT_DIR=$(winepath -w "$shots" 2> /dev/null) || exit 1
export VAZIVOD_SHOT_DIR
timeout 240 wine "$program" "$@" &
pid=$!
while kill -0 "$pid" 2> /dev/null; do
    for want in "$shots"/*.want; do
        [ -e "$want" ] || continue
        name=$(basename "$want" .want)
        title=$(cat "$want")
        rm -f "$want" "$shots/$name.png"
        if ! wine_desktop_shot "$name" "^${title}\$" > /dev/null; then
            echo "screenshot $name of '$title' failed" >&2
            : > "$shots/$name.png.failed"
        fi
    done
    sleep 0.1
done
wait "$pid"
status=$?
ls "$shots"/*.png.failed > /dev/null 2>&1 && status=1
exit $status
