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
# The prefix's server and wine's own background programs (its services,
# device drivers and the desktop process) are started here, with none of
# the caller's descriptors: started by the program itself, they would keep
# its output open, and whoever waits for that output to end (cmake, ctest,
# a pipe) would wait as long as they live. They stay 5 min after the last
# program; tools/test.sh ends them when it is done. None of them keeps the
# lock below (9>&-).
(
  flock 9
  if wineserver -p300 </dev/null >/dev/null 2>&1 9>&- || [ ! -f "$prefix/.ready" ]; then
    if [ ! -f "$prefix/.ready" ]; then
      wineboot --init </dev/null >/dev/null 2>&1 9>&-
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1 9>&-
      # The first boot leaves two service managers behind, and between them
      # RpcSs never starts: then every program whose first window has to
      # start the desktop process waits 10 s for it. A fresh server starts
      # one of each.
      wineserver -k </dev/null >/dev/null 2>&1 9>&- || true
      wineserver -w </dev/null >/dev/null 2>&1 9>&- || true
      wineserver -p300 </dev/null >/dev/null 2>&1 9>&-
      touch "$prefix/.ready"
    fi
    # Starts the services and the desktop process (the first window would).
    wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$prefix.lock"
exec wine "$@"
