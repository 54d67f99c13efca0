#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM [ARGS...]: runs a Windows program of the build
# under wine in a prefix of the build's own, made on first use. The prefix
# gets no display driver: the programs and tests make message-only windows,
# which without a driver could not be made at all (and no socket
# notification would arrive).
set -euo pipefail
prefix=$1
shift
mkdir -p "$(dirname "$prefix")"
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/.ready" ]; then
  (
    flock 9
    if [ ! -f "$prefix/.ready" ]; then
      wineboot --init >/dev/null 2>&1
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
      wineserver -w
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix.lock"
fi
# The server stays a while between programs (a test run starts hundreds).
wineserver -p 20 >/dev/null 2>&1 || true
exec wine "$@"
