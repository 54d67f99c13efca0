#!/bin/bash
# The tray program started without a display: one line on standard error in
# the user's language, saying that vazivod-ovidad runs without one, and
# status 3, instead of Qt's abort; both with no display named and with one
# that cannot be opened.
# Usage: tests/english/no_display.sh [build-folder]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
PROGRAM=$BUILD/bin/vazivod-ovida
[ -x "$PROGRAM" ] || { echo "no $PROGRAM"; exit 2; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export XDG_CONFIG_HOME=$WORK/config XDG_RUNTIME_DIR=$WORK/run VAZIVOD_OVIDA_LOG=$WORK/log
mkdir -p "$XDG_CONFIG_HOME/Quorvin/Larkpen" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM LC_ALL LC_MESSAGES LANGUAGE
settings() {  # language value, or nothing for none
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quorvin\\Larkpen\\PellamSetting]\r\n"POP3Port"=dword:00000456\r\n' \
        > "$XDG_CONFIG_HOME/Quorvin/Larkpen/PellamSetting.reg"
    [ -z "$1" ] || printf '"Language"="%s"\r\n' "$1" >> "$XDG_CONFIG_HOME/Quorvin/Larkpen/PellamSetting.reg"
}
# A display number with no server behind it.
n=97
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done

english="Cannot open a display (neither DISPLAY nor WAYLAND_DISPLAY is set, or it cannot be reached): the tray program needs a desktop. Without one, use vazivod-ovidad, which runs without a window and reads the same settings file."
chinese="无法打开图形显示 (没有设置 DISPLAY 或 WAYLAND_DISPLAY, 或者无法连接): 托盘程序需要桌面. 没有桌面时请使用无窗口的 vazivod-ovidad, 它使用同样的设置文件."
# lang, setting, display ("" for none), the line expected
cases=(
    "en_US.UTF-8||"
    "zh_CN.UTF-8||"
    "en_US.UTF-8|zh_CN|"
    "zh_CN.UTF-8|en|"
    "en_US.UTF-8||:$n"
    "zh_CN.UTF-8||:$n"
)
expected=("$english" "$chinese" "$chinese" "$english" "$english" "$chinese")
for i in "${!cases[@]}"; do
    IFS='|' read -r lang setting display <<< "${cases[$i]}"
    settings "$setting"
    status=0
    if [ -n "$display" ]; then
        LANG=$lang DISPLAY=$display timeout 30 "$PROGRAM" > "$WORK/out" 2> "$WORK/err" || status=$?
    else
        LANG=$lang timeout 30 "$PROGRAM" > "$WORK/out" 2> "$WORK/err" || status=$?
    fi
    [ "$status" = 3 ] || fail "case ${cases[$i]}: status $status, not 3: $(cat "$WORK/err")"
    grep -qxF -- "${expected[$i]}" "$WORK/err" ||
        fail "case ${cases[$i]}: no line '${expected[$i]}' in: $(cat "$WORK/err")"
    [ ! -s "$WORK/out" ] || fail "case ${cases[$i]}: standard output: $(cat "$WORK/out")"
done
echo "no display: status 3 and the line in the user's language, ${#cases[@]} cases"
