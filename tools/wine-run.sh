#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM [ARGS...]: runs a Windows program of the build
# under wine in a prefix of the build's own, made on first use. The prefix
# gets no display driver: the programs and tests make message-only windows,
# which without a driver could not be made at all (and no socket
# notification would arrive).
set -euo pipefail
prefix=$1
shift
mkdir -p "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix's server, started here without any descriptor of the caller's:
# one that wine starts by itself keeps the caller's output open, and whoever
# waits for that output to end (cmake, ctest, a pipe) would wait as long as
# the server lives. It stays 20 s after its last program (a test run starts
# hundreds); a second start while it runs changes nothing.
wineserver -p20 </dev/null >/dev/null 2>&1 || true
if [ ! -f "$prefix/.ready" ]; then
  (
    flock 9
    if [ ! -f "$prefix/.ready" ]; then
      wineboot --init >/dev/null 2>&1
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
