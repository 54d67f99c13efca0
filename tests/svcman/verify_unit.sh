#!/bin/bash
# The systemd user unit of vazivod-ovidad passes `systemd-analyze verify`:
# the unit as installed, with ExecStart pointing at the program just built.
# Any complaint about the unit fails the test, warnings included (verify
# only warns about unknown keys and values).
# Usage: verify_unit.sh <unit.service.in> <vazivod-ovidad>
set -euo pipefail
TEMPLATE=$1
PROGRAM=$2
if ! command -v systemd-analyze > /dev/null; then
    if [ "${CI:-}" = true ]; then
        echo "FAIL: systemd-analyze is missing (Debian package: systemd)" >&2
        exit 1
    fi
    echo "SKIP: systemd-analyze is not installed (Debian package: systemd)"
    exit 77
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -m 700 "$WORK/run"
UNIT=$WORK/vazivod-ovidad.service
sed -e "s|@VAZIVOD_OVIDAD_PATH@|$PROGRAM|" -e "s|@VAZIVOD_DOC_DIR@|$WORK|" "$TEMPLATE" > "$UNIT"
grep -q '@' "$UNIT" && { echo "FAIL: unfilled placeholder in the unit" >&2; exit 1; }
RC=0
OUT=$(XDG_RUNTIME_DIR=$WORK/run systemd-analyze verify --user "$UNIT" 2>&1) || RC=$?
echo "$OUT"
[ $RC -eq 0 ] || { echo "FAIL: systemd-analyze verify ended with $RC" >&2; exit 1; }
if grep -q "vazivod-ovidad.service" <<< "$OUT"; then
    echo "FAIL: systemd-analyze verify complained about the unit" >&2
    exit 1
fi
# What the user is told to run and what the program needs.
grep -q '^ExecStart='"$PROGRAM"'$' "$UNIT"
grep -q '^KillSignal=SIGTERM$' "$UNIT"
grep -q '^WantedBy=default.target$' "$UNIT"
echo "unit verified: $UNIT"
