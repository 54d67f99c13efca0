#!/usr/bin/env bash
# Installs the Debian packages the bridge and its tests need, when missing.
# Usage: tools/deps.sh build|test
set -euo pipefail

build_pkgs=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libssl-dev
            python3)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev curl fetchmail apache2 apache2-utils squid openssl
           xvfb trayer fonts-wqy-microhei imagemagick x11-apps x11-utils x11-xserver-utils xdotool procps)

want=("${build_pkgs[@]}")
if [ "${1:-build}" = test ]; then want+=("${test_pkgs[@]}"); fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
