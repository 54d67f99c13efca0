#!/bin/sh
# Makes the Windows program's .ico files from the PNG renderings in
# ../icons (run after render-icons.sh; needs ImageMagick). The .ico files
# are kept in the tree, so building needs no ImageMagick.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
icons="$here/../icons"
convert "$icons/appicon-16.png" "$icons/appicon-32.png" "$icons/appicon-48.png" \
    "$icons/appicon-64.png" "$here/appicon.ico"
for f in circle0 circle1 circle2 error start stop options start-disabled stop-disabled options-disabled; do
    convert "$icons/$f.png" "$here/$f.ico"
done
