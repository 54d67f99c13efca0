#!/usr/bin/env bash
# Installs the Debian packages the bridge and its tests need, when missing.
# Usage: tools/deps.sh build|test|bench
set -euo pipefail

# qt6-tools-dev and qt6-l10n-tools: lrelease (Qt6LinguistTools) for the English translation.
build_pkgs=(cmake ninja-build g++ make pkg-config qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-tools-dev
            qt6-l10n-tools libgl-dev libssl-dev
            libsecret-1-dev python3)
# What the tests run: the test peers (apache2, apache2-utils for htpasswd,
# media-types for Apache's /etc/mime.types, mod_wsgi for the mailbox behind
# Apache, squid, openssl for the test certificates and its TLS test server),
# the POP3 clients (curl, fetchmail), the SMTP clients (swaks, msmtp, and
# s-nail as a mail client that sends with its own SMTP), and the screenshot run on a virtual
# display (xvfb, openbox as the window manager, trayer as the tray, xdotool,
# imagemagick, x11-utils for xwininfo/xdpyinfo/xprop, x11-xserver-utils for
# xsetroot, a CJK font, NetSurf as the browser the Windows program's help
# opens under wine), and systemd-analyze to check the units; clang with
# its libFuzzer runtime for the fuzz targets; the Debian package's tools
# (dpkg-dev for its library dependencies, file, lintian, man-db to check the
# manual pages) and HAProxy before several bridges; the Windows build's
# cross compiler, wine to run its programs and tests, GoogleTest's sources
# to build it with that compiler, and NSIS (makensis) for its installer;
# gnome-keyring and dbus for the secret store's tests; python3-dbus and
# python3-gi for the tray's notification test, librsvg2-bin for ImageMagick
# to render the icons' drawings.
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev curl fetchmail swaks msmtp s-nail apache2 apache2-utils media-types
           libapache2-mod-wsgi-py3 openssl
           squid xvfb xauth openbox trayer fonts-wqy-microhei netsurf-gtk imagemagick x11-apps x11-utils
           x11-xserver-utils xdotool procps systemd clang libclang-rt-14-dev
           dpkg-dev file lintian man-db haproxy lighttpd
           g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 googletest nsis gnome-keyring dbus
           python3-dbus python3-gi librsvg2-bin)

# The end-to-end relay benchmark's reference servers (bench/relay).
bench_pkgs=(nginx dovecot-core dovecot-pop3d curl procps)

want=("${build_pkgs[@]}")
if [ "${1:-build}" = test ]; then want+=("${test_pkgs[@]}"); fi
if [ "${1:-build}" = bench ]; then want+=("${bench_pkgs[@]}"); fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
# A fresh machine may still be running its own package jobs (apt-daily,
# unattended-upgrades): wait for the package lock instead of failing at once.
lock=(-o DPkg::Lock::Timeout=600)
$sudo apt-get "${lock[@]}" update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
