#!/usr/bin/env bash
# Redraws the built-in pictures (resources/), the program icon for the desktop
# (desktop/icons/) and the picture-loader fixtures (tests/fixtures/pictures/). The drawing is scripts/make-pictures.cpp (Qt);
# ImageMagick then packs the multi-size ICO files and the CMYK JPEG, which Qt
# cannot write. The results are committed; the build never runs this.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$root/resources" "$root/tests/fixtures/pictures" "$root/desktop/icons"

g++ -std=c++20 -O1 -fPIC -o "$work/make-pictures" "$root/scripts/make-pictures.cpp" \
    $(pkg-config --cflags --libs Qt6Gui Qt6Svg)
QT_QPA_PLATFORM=offscreen "$work/make-pictures" \
    "$root/resources" "$root/tests/fixtures/pictures" "$work" "$root/desktop/icons"

# +date:* keeps ImageMagick's time stamps out, so an unchanged picture stays byte-identical.
im=(convert -define png:exclude-chunks=date,time +set date:create +set date:modify)

"${im[@]}" "$work/tolvane-16.png" "$work/tolvane-24.png" "$work/tolvane-32.png" \
    "$work/tolvane-48.png" "$root/resources/tolvane.png" "$root/resources/tolvane.ico"

fixtures="$root/tests/fixtures/pictures"
"${im[@]}" "$work/photo-48.png" "$work/photo-16.png" "$fixtures/photo.ico"
"${im[@]}" "$work/photo.png" -colorspace CMYK -quality 95 -strip "$fixtures/cmyk.jpg"

echo "pictures written to resources/, desktop/icons/ and tests/fixtures/pictures/"
