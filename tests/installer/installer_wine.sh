#!/usr/bin/env bash
# The Windows installer under wine, in a fresh prefix of its own:
#  1. a silent install (/S) puts down exactly the files of files.txt under
#     %LOCALAPPDATA%\Programs\Vazivod Ovida, the Start-menu entry (a .lnk
#     naming the installed program) and the uninstall key;
#  2. the installed vazivod-ovidad.exe prints its usage, then serves one
#     POP3 session (log-in, STAT, RETR, QUIT) from a Linux client on
#     loopback against the sample HTTPMail service;
#  3. a silent uninstall removes the files, the folder, the entry, the
#     uninstall key and the auto-run value, and leaves the settings.
# Usage: installer_wine.sh SETUP.EXE FILES.TXT PREFIX
set -euo pipefail

SETUP=$(realpath "$1")
LIST=$(realpath "$2")
PREFIX=$3
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
PRODUCT='Larkpen-Vazivod Ovida'
SETTINGS_KEY='HKCU\Software\Quorvin\Larkpen\PellamSetting'
UNINSTALL_KEY="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT"
RUN_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
[ -f "$SETUP" ] || fail "no installer $SETUP"

WORK=$(mktemp -d)
PIDS=()
cleanup() {
    local p
    for p in "${PIDS[@]}"; do kill "$p" 2> /dev/null || true; done
    timeout 20 wineserver -k < /dev/null > /dev/null 2>&1 || true
    wait 2> /dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# until_true <seconds> <command...>: every 0.2 s until it succeeds; status 1
# once the seconds have passed.
until_true() {
    local deadline=$((SECONDS + $1))
    shift
    while ! "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

# A fresh prefix, with no display (the null driver: nothing here needs one)
# and without wine's menu builder, which would copy the Start-menu entry
# into this machine's own desktop menus.
rm -rf "$PREFIX"
mkdir -p "$PREFIX"
WINEPREFIX=$(cd "$PREFIX" && pwd)
export WINEPREFIX
export WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=,winemenubuilder.exe=d'
unset DISPLAY http_proxy HTTP_PROXY https_proxy HTTPS_PROXY no_proxy NO_PROXY
# The prefix's server and wine's background programs outlive the programs
# run here: they get none of this script's descriptors, so whoever reads
# its output is not kept waiting; cleanup ends them.
timeout 300 wineboot --init < /dev/null > /dev/null 2>&1 || fail "wineboot failed"
wineserver -p < /dev/null > /dev/null 2>&1 || true
w() { timeout 120 wine "$@" < /dev/null; }
w reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f > /dev/null 2>&1
w rundll32.exe user32.dll,GetDesktopWindow > /dev/null 2>&1 || true

# A Windows folder of the prefix as a Linux path.
unix_path() { winepath -u "$1" 2> /dev/null | tr -d '\r'; }
local_appdata=$(w cmd /c 'echo %LOCALAPPDATA%' 2> /dev/null | tr -d '\r')
appdata=$(w cmd /c 'echo %APPDATA%' 2> /dev/null | tr -d '\r')
WIN_DIR="$local_appdata\\Programs\\Vazivod Ovida"
DIR=$(unix_path "$WIN_DIR")
LNK=$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\$PRODUCT.lnk")
{ [ -n "$DIR" ] && [ -n "$LNK" ]; } || fail "no user folders in the prefix"
reg_value() {  # key value -> the value's data, status 1 when it is missing
    local out
    out=$(w reg query "$1" /v "$2" 2> /dev/null | tr -d '\r') || return 1
    awk -v name="$2" 'index($0, "    " name "    ") == 1 {
        sub("^    " name "    [^ ]+    ", ""); print; found = 1 } END { exit !found }' <<< "$out"
}

# The user's settings before the install, as an earlier install would have
# left them: they must outlive the uninstall.
python3 "$ROOT/tools/sample_mailbox/server.py" --demo --user demo --password demo --port 0 \
    --port-file "$WORK/http.port" --log "$WORK/requests.log" > "$WORK/http.out" 2>&1 &
PIDS+=($!)
until_true 30 test -s "$WORK/http.port" ||
    fail "the sample HTTPMail service did not start: $(cat "$WORK/http.out")"
HTTP_SERVER="http://127.0.0.1:$(cat "$WORK/http.port")/svcs/hotmail/httpmail.asp"
w reg add "$SETTINGS_KEY" /v HttpServer /d "$HTTP_SERVER" /f > /dev/null 2>&1 ||
    fail "could not write the settings"

# --- 1. silent install --------------------------------------------------------
rc=0
w "$SETUP" /S > "$WORK/setup.out" 2>&1 || rc=$?
[ $rc -eq 0 ] || fail "the silent install ended with $rc: $(cat "$WORK/setup.out")"
[ -d "$DIR" ] || fail "no install folder $WIN_DIR"
echo "installed under $WIN_DIR:"
(cd "$DIR" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) > "$WORK/installed.txt"
sed 's/^/  /' "$WORK/installed.txt"
LC_ALL=C sort "$LIST" > "$WORK/expected.txt"
diff -u "$WORK/expected.txt" "$WORK/installed.txt" > "$WORK/files.diff" ||
    fail "installed files differ from $LIST: $(cat "$WORK/files.diff")"
while read -r f; do
    [ -s "$DIR/$f" ] || fail "$f is empty"
done < "$WORK/expected.txt"
# The programs are the build's, the help pages the sources'.
while read -r f; do
    case $f in
        uninstall.exe) continue ;;
        help/*) source_file=$ROOT/resources/$f ;;
        *) source_file=$(dirname "$SETUP")/$f ;;
    esac
    cmp -s "$source_file" "$DIR/$f" || fail "the installed $f differs from $source_file"
done < "$WORK/expected.txt"

[ -f "$LNK" ] || fail "no Start-menu entry $LNK"
# The entry names the installed program (a shell link keeps its target as
# UTF-16 text).
main_exe=vazivod-ovidad.exe
grep -qx 'vazivod-ovida.exe' "$LIST" && main_exe=vazivod-ovida.exe
python3 - "$LNK" "$WIN_DIR\\$main_exe" << 'PY' || fail "the Start-menu entry does not name $main_exe"
import sys
data = open(sys.argv[1], "rb").read()
want = sys.argv[2].lower()
texts = [data.decode("utf-16-le", "replace").lower(), data.decode("latin-1").lower()]
sys.exit(0 if any(want in t for t in texts) else 1)
PY
echo "Start-menu entry: $LNK -> $main_exe"

uninstall=$(reg_value "$UNINSTALL_KEY" UninstallString) || fail "no uninstall key $UNINSTALL_KEY"
[ "$uninstall" = "\"$WIN_DIR\\uninstall.exe\"" ] || fail "UninstallString is $uninstall"
[ "$(reg_value "$UNINSTALL_KEY" DisplayName)" = "$PRODUCT" ] || fail "wrong DisplayName"
[ "$(reg_value "$UNINSTALL_KEY" QuietUninstallString)" = "\"$WIN_DIR\\uninstall.exe\" /S" ] ||
    fail "wrong QuietUninstallString"
echo "uninstall key: $uninstall"

# --- 2. the installed program runs --------------------------------------------
w "$WIN_DIR\\vazivod-ovidad.exe" --help > "$WORK/help.out" 2>&1 || fail "--help failed: $(cat "$WORK/help.out")"
grep -q '^Usage: vazivod-ovidad ' "$WORK/help.out" || fail "no usage from --help: $(cat "$WORK/help.out")"

wine "$WIN_DIR\\vazivod-ovidad.exe" --port 0 --smtp-port 0 < /dev/null > "$WORK/bridge.out" 2> "$WORK/bridge.err" &
BRIDGE=$!
PIDS+=("$BRIDGE")
listening() { grep -q 'Listening on port [0-9]' "$WORK/bridge.out"; }
until_true 60 listening || fail "the installed program does not listen: $(cat "$WORK/bridge.out" "$WORK/bridge.err")"
POP3_PORT=$(grep -o 'Listening on port [0-9]*' "$WORK/bridge.out" | head -1 | awk '{print $4}')
echo "the installed vazivod-ovidad.exe listens on port $POP3_PORT"
python3 - "$POP3_PORT" << 'PY' || fail "the POP3 session through the installed program failed"
import poplib, sys
pop = poplib.POP3("127.0.0.1", int(sys.argv[1]), timeout=60)
print("greeting:", pop.getwelcome().decode())
pop.user("demo")
pop.pass_("demo")
count, size = pop.stat()
print("STAT: %d messages, %d octets" % (count, size))
assert count > 0, "empty maildrop"
reply, lines, octets = pop.retr(1)
print("RETR 1:", reply.decode(), "%d lines" % len(lines))
assert reply.startswith(b"+OK") and lines, reply
assert any(l.lower().startswith(b"subject:") for l in lines), "no Subject line in message 1"
print("QUIT:", pop.quit().decode())
PY
grep -q '^PROPFIND ' "$WORK/requests.log" || fail "the sample service saw no PROPFIND"
grep -q '^GET ' "$WORK/requests.log" || fail "the sample service saw no GET"
kill -INT $BRIDGE
ended() { ! kill -0 $BRIDGE 2> /dev/null; }
until_true 30 ended || fail "the installed program did not stop on Ctrl-C"
rc=0
wait $BRIDGE || rc=$?
[ $rc -eq 0 ] || fail "the installed program ended with $rc"

# The auto-run value, as the program writes it when "start with Windows" is on.
w reg add "$RUN_KEY" /v "$PRODUCT" /d "$WIN_DIR\\$main_exe" /f > /dev/null 2>&1 ||
    fail "could not write the auto-run value"

# --- 3. silent uninstall --------------------------------------------------------
# The uninstaller runs from a copy of itself in the temporary folder (so
# that it can delete its own file) and its first process ends at once: the
# uninstall is done when the folder and the key are gone.
rc=0
w "$WIN_DIR\\uninstall.exe" /S > "$WORK/uninstall.out" 2>&1 || rc=$?
[ $rc -eq 0 ] || fail "the silent uninstall ended with $rc: $(cat "$WORK/uninstall.out")"
gone() { [ ! -e "$DIR" ] && ! reg_value "$UNINSTALL_KEY" UninstallString > /dev/null; }
if ! until_true 60 gone; then
    echo "left after the uninstall:" >&2
    find "$DIR" >&2 2> /dev/null || true
    fail "the install folder or the uninstall key is still there"
fi
[ ! -e "$LNK" ] || fail "the Start-menu entry is still there"
! reg_value "$RUN_KEY" "$PRODUCT" > /dev/null || fail "the auto-run value is still there"
kept=$(reg_value "$SETTINGS_KEY" HttpServer) || fail "the uninstall removed the settings"
[ "$kept" = "$HTTP_SERVER" ] || fail "the settings changed: HttpServer is $kept"
echo "uninstalled: folder, Start-menu entry, uninstall key and auto-run value gone; settings kept"
echo "PASS"
