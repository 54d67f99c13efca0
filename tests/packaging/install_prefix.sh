#!/bin/bash
# `cmake --install BUILD --prefix DIR` by an ordinary user puts every file
# under DIR, and the systemd units' ExecStart names the program under DIR,
# whatever prefix the build was configured with. Two installs into two
# prefixes from the one build show that the prefix is taken at install time.
# Run as root, the installs run as a throw-away ordinary user (useradd), who
# is given the build tree's install manifest (cmake writes it there) for the
# test's length.
# Usage: install_prefix.sh <build dir> <with the tray program: 0|1>
set -euo pipefail
BUILD=$(cd "$1" && pwd)
WITH_TRAY=$2

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() {
    if [ "${CI:-}" = true ]; then fail "$* (a failure under CI)"; fi
    echo "SKIP: $*"
    exit 77
}

WORK=$(mktemp -d)
chmod 755 "$WORK"
MANIFEST=$BUILD/install_manifest.txt
TEST_USER=""
cleanup() {
    if [ -n "$TEST_USER" ]; then
        # The manifest goes back to root; the user goes.
        if [ -e "$MANIFEST" ]; then chown 0:0 "$MANIFEST"; fi
        userdel "$TEST_USER" 2> /dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

as_user=()
if [ "$(id -u)" -eq 0 ]; then
    command -v useradd > /dev/null || skip "useradd is missing (Debian package: passwd)"
    command -v setpriv > /dev/null || skip "setpriv is missing (Debian package: util-linux)"
    TEST_USER=vzinst$$
    useradd --no-create-home --home-dir "$WORK" --shell /usr/sbin/nologin "$TEST_USER" ||
        skip "cannot add a user for the install"
    touch "$MANIFEST"
    chown "$TEST_USER" "$MANIFEST"
    as_user=(setpriv --reuid="$TEST_USER" --regid="$TEST_USER" --clear-groups --reset-env --)
fi
# The user must be an ordinary one: a write outside the prefix fails.
"${as_user[@]}" sh -c '[ "$(id -u)" -ne 0 ] && ! [ -w /usr/local ]' ||
    fail "the install would not run as an ordinary user"

# What every install holds, relative to its prefix.
expected=(
    bin/vazivod-ovidad
    lib/systemd/user/vazivod-ovidad.service
    lib/systemd/system/vazivod-ovidad.service
    etc/vazivod-ovidad/Quorvin/Larkpen/PellamSetting.reg
    share/man/man1/vazivod-ovidad.1.gz
    share/doc/vazivod-ovida/README.md
    share/doc/vazivod-ovida/changelog.gz
    share/doc/vazivod-ovida/copyright
)
if [ "$WITH_TRAY" = 1 ]; then
    expected+=(
        bin/vazivod-ovida
        share/man/man1/vazivod-ovida.1.gz
        share/applications/vazivod-ovida.desktop
        share/icons/hicolor/48x48/apps/vazivod-ovida.png
        share/icons/hicolor/scalable/apps/vazivod-ovida.svg
        share/vazivod-ovida/help/index.htm
        share/vazivod-ovida/help/en/index.htm
    )
fi

for name in first second; do
    PREFIX=$WORK/$name/prefix
    mkdir -p "$WORK/$name"
    chmod 777 "$WORK/$name"
    LOG=$WORK/$name/install.log
    echo "== cmake --install $BUILD --prefix $PREFIX (as $("${as_user[@]}" id -un))"
    if ! "${as_user[@]}" env HOME="$WORK/$name" PATH="$PATH" TMPDIR="$WORK/$name" \
            cmake --install "$BUILD" --prefix "$PREFIX" > "$LOG" 2>&1; then
        cat "$LOG"
        fail "cmake --install ended with an error"
    fi
    for file in "${expected[@]}"; do
        [ -f "$PREFIX/$file" ] || fail "$PREFIX/$file was not installed"
    done
    [ -x "$PREFIX/bin/vazivod-ovidad" ] || fail "bin/vazivod-ovidad is not executable"
    # Nothing goes anywhere else.
    outside=$(sed -n -E 's/^-- (Installing|Up-to-date): //p' "$LOG" | grep -v "^$PREFIX/" || true)
    [ -z "$outside" ] || fail "installed outside the prefix: $outside"
    # The units name the program of this install.
    for kind in user system; do
        unit=$PREFIX/lib/systemd/$kind/vazivod-ovidad.service
        line=$(grep '^ExecStart=' "$unit")
        echo "$kind unit: $line"
        [ "$line" = "ExecStart=$PREFIX/bin/vazivod-ovidad" ] || fail "$kind unit: $line"
        grep -q "^Documentation=.*file://$PREFIX/share/doc/vazivod-ovida/README.md" "$unit" ||
            fail "$kind unit: $(grep '^Documentation=' "$unit")"
    done
    # The temporary copies of the units are gone.
    if ls "$WORK/$name" | grep -q vazivod-ovida-units; then fail "temporary unit folder left behind"; fi
done

# systemd accepts the installed units, the program and manual page included.
if command -v systemd-analyze > /dev/null; then
    PREFIX=$WORK/first/prefix
    mkdir -m 700 "$WORK/run"
    for kind in user system; do
        out=$(MANPATH=$PREFIX/share/man XDG_RUNTIME_DIR=$WORK/run \
              systemd-analyze verify --$kind "$PREFIX/lib/systemd/$kind/vazivod-ovidad.service" 2>&1) ||
            fail "systemd-analyze verify of the $kind unit: $out"
        if grep -q vazivod-ovidad <<< "$out"; then fail "systemd-analyze verify of the $kind unit: $out"; fi
    done
    echo "systemd-analyze verify: both installed units pass"
fi
echo "PASS: installs as an ordinary user into two prefixes"
