#!/bin/sh
# Renders the drawings in icons/*.svg into the PNG files that the program's
# resource file holds (Qt reads PNG without plugins). Run after changing a
# drawing; needs ImageMagick.
set -eu
cd "$(dirname "$0")/icons"
render() {  # svg size png
    convert -background none -density "$(( 96 * $2 / 16 ))" "$1" -resize "$2x$2" "PNG32:$3"
}
for size in 16 32 48 64 128; do
    render appicon.svg "$size" "appicon-$size.png"
done
for f in circle0 circle1 circle2 error start stop options start-disabled stop-disabled options-disabled; do
    render "$f.svg" 16 "$f.png"
done
