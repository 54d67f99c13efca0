#!/bin/bash
# The Debian package: built with CPack from the build tree, it holds what the
# package must hold (dpkg-deb -c), nothing of the build machine, units whose
# ExecStart is /usr/bin/vazivod-ovidad, a sandboxed system unit systemd rates
# OK or better, and lintian finds no error in it and no warning beyond the
# ones named below with their reasons.
# Usage: deb_package.sh <build dir> <version> <with the tray program: 0|1> <output folder>
set -euo pipefail
BUILD=$(cd "$1" && pwd)
VERSION=$2
WITH_TRAY=$3
OUT=$4

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in cpack:cmake dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev lintian:lintian systemd-analyze:systemd; do
    if ! command -v "${tool%%:*}" > /dev/null; then
        msg="${tool%%:*} is missing (Debian package: ${tool#*:})"
        [ "${CI:-}" = true ] && fail "$msg"
        echo "SKIP: $msg"
        exit 77
    fi
done

# Lintian's warnings that may stay, each with its reason (none at present:
# a new warning fails the test until it is mended or named here).
allowed_warnings=()

rm -rf "$OUT"
mkdir -p "$OUT"
echo "== cpack -G DEB"
(cd "$OUT" && cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$OUT/cpack") > "$OUT/cpack.log" 2>&1 ||
    { cat "$OUT/cpack.log"; fail "cpack ended with an error"; }
ARCH=$(dpkg --print-architecture)
DEB=$OUT/cpack/vazivod-ovida_${VERSION}_${ARCH}.deb
[ -f "$DEB" ] || { ls -l "$OUT/cpack"; fail "no $DEB"; }
cp "$DEB" "$OUT/"
DEB=$OUT/$(basename "$DEB")
echo "package: $DEB"

echo "== dpkg-deb --info"
dpkg-deb --info "$DEB"
field() { dpkg-deb --field "$DEB" "$1"; }
[ "$(field Package)" = vazivod-ovida ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$VERSION" ] || fail "Version: $(field Version), not the project's $VERSION"
[ "$(field Architecture)" = "$ARCH" ] || fail "Architecture: $(field Architecture)"
# The dependencies come from the programs' libraries.
depends=$(field Depends)
for lib in libc6 libssl3 libstdc++6; do
    grep -q "\b$lib\b" <<< "$depends" || fail "Depends lacks $lib: $depends"
done
if [ "$WITH_TRAY" = 1 ]; then
    for lib in libqt6widgets6 qt6-qpa-plugins; do
        grep -q "\b$lib\b" <<< "$depends" || fail "Depends lacks $lib: $depends"
    done
fi
CONTROL=$OUT/control
dpkg-deb --control "$DEB" "$CONTROL"
[ "$(cat "$CONTROL/conffiles")" = /etc/vazivod-ovidad/Quorvin/Larkpen/PellamSetting.reg ] ||
    fail "conffiles: $(cat "$CONTROL/conffiles")"

echo "== dpkg-deb -c"
dpkg-deb -c "$DEB" | tee "$OUT/contents.txt"
# Paths alone (the sixth field on), without the leading dot.
awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); sub(/^\./, ""); print }' "$OUT/contents.txt" > "$OUT/paths.txt"
expected=(
    /usr/bin/vazivod-ovidad
    /usr/lib/systemd/user/vazivod-ovidad.service
    /usr/lib/systemd/system/vazivod-ovidad.service
    /etc/vazivod-ovidad/Quorvin/Larkpen/PellamSetting.reg
    /usr/share/man/man1/vazivod-ovidad.1.gz
    /usr/share/doc/vazivod-ovida/README.md
    /usr/share/doc/vazivod-ovida/changelog.gz
    /usr/share/doc/vazivod-ovida/copyright
)
if [ "$WITH_TRAY" = 1 ]; then
    expected+=(/usr/bin/vazivod-ovida /usr/share/man/man1/vazivod-ovida.1.gz
               /usr/share/applications/vazivod-ovida.desktop
               /usr/share/icons/hicolor/scalable/apps/vazivod-ovida.svg
               /usr/share/vazivod-ovida/help/index.htm /usr/share/vazivod-ovida/help/style.css
               /usr/share/vazivod-ovida/help/en/index.htm /usr/share/vazivod-ovida/help/en/05_Failures.htm)
    for size in 16 32 48 64 128; do
        expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/vazivod-ovida.png")
    done
fi
for path in "${expected[@]}"; do
    grep -qx -- "$path" "$OUT/paths.txt" || fail "$path is not in the package"
done
# Only the package's own places; nothing from the build machine.
strays=$(grep -v -E '^/(|etc/|etc/vazivod-ovidad/.*|usr/|usr/bin/|usr/bin/vazivod-ovidad?|usr/lib/|usr/lib/systemd/.*|usr/share/|usr/share/(doc|man|applications|icons|vazivod-ovida)/.*)$' \
         "$OUT/paths.txt" || true)
[ -z "$strays" ] || fail "unexpected paths in the package: $strays"
if grep -q "$BUILD" "$OUT/paths.txt"; then fail "the build folder leaks into the package"; fi
# Owned by root, with the usual modes.
if awk '$2 != "root/root" { print; bad = 1 } END { exit !bad }' "$OUT/contents.txt"; then
    fail "files not owned by root"
fi

ROOT=$OUT/root
dpkg-deb -x "$DEB" "$ROOT"
for kind in user system; do
    unit=$ROOT/usr/lib/systemd/$kind/vazivod-ovidad.service
    line=$(grep '^ExecStart=' "$unit")
    echo "$kind unit: $line"
    [ "$line" = ExecStart=/usr/bin/vazivod-ovidad ] || fail "$kind unit: $line"
done
zcat "$ROOT/usr/share/doc/vazivod-ovida/changelog.gz" | head -1 | grep -q "^vazivod-ovida ($VERSION) " ||
    fail "the changelog's latest entry is not $VERSION"
for page in "$ROOT"/usr/share/man/man1/*.1.gz; do
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null) || fail "man $page: $out"
    [ -z "$out" ] || fail "man $page warns: $out"
done

echo "== systemd-analyze security --offline=yes (system unit)"
SYSTEM_UNIT=$ROOT/usr/lib/systemd/system/vazivod-ovidad.service
security=$(systemd-analyze security --offline=yes "$SYSTEM_UNIT" 2>&1 || true)
grep -E "^✗" <<< "$security" || true
overall=$(grep "Overall exposure level" <<< "$security") || { echo "$security"; fail "no security rating"; }
echo "$overall"
grep -q -E ": [0-9.]+ (PERFECT|SAFE|OK)" <<< "$overall" || fail "the system unit is not rated OK or better"

echo "== lintian"
# lintian reads the package as a user of its own when run as root; the
# folder must be open to it.
chmod -R a+rX "$OUT"
set +e
lintian --info --display-info --pedantic --tag-display-limit 0 "$DEB" > "$OUT/lintian.txt" 2>&1
set -e
cat "$OUT/lintian.txt"
if grep -q "^E: " "$OUT/lintian.txt"; then fail "lintian reports errors"; fi
while read -r code _ tag _; do
    [ "$code" = "W:" ] || continue
    ok=0
    for allowed in "${allowed_warnings[@]}"; do [ "$tag" = "$allowed" ] && ok=1; done
    [ $ok = 1 ] || fail "lintian warning not accounted for: $tag"
done < "$OUT/lintian.txt"
echo "PASS: $DEB"
