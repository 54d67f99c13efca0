#!/bin/sh
# Runs a command beside a private gnome-keyring-daemon (its Secret Service)
# on a private D-Bus session bus, with a fresh, unlocked login keyring in a
# temporary folder that goes afterwards; the desktop's own keyring and bus
# are never touched.
#
#   tests/peers/with_keyring.sh COMMAND [ARG...]
#
# The command sees VAZIVOD_TEST_KEYRING=1. The bus, and with it the daemon,
# ends with the command (dbus-run-session).
set -u
[ $# -ge 1 ] || { echo "usage: with_keyring.sh COMMAND [ARG...]" >&2; exit 2; }
command -v dbus-run-session >/dev/null || { echo "with_keyring.sh: apt-get install dbus" >&2; exit 1; }
command -v gnome-keyring-daemon >/dev/null ||
    { echo "with_keyring.sh: apt-get install gnome-keyring" >&2; exit 1; }
home=$(mktemp -d "${TMPDIR:-/tmp}/keyring-XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -m 700 "$home/data" "$home/run"
HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run VAZIVOD_TEST_KEYRING=1 \
    dbus-run-session -- sh -c '
        # --unlock reads the new keyring'"'"'s password from standard input.
        printf "test keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null ||
            { echo "with_keyring.sh: gnome-keyring-daemon did not start" >&2; exit 1; }
        exec "$@"' sh "$@" 2>&1
