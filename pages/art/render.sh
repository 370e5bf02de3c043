#!/bin/sh
# Renders the drawings in svg/ into the pictures the pages carry (public/) and
# the application icon sources (icons/ at the repository root). The results are
# committed, so a build never needs this; run it after changing draw.py.
# Needs: python3, rsvg-convert (librsvg2-bin), ImageMagick, png2icns (icnsutils).
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
public="$here/../public"
icons="$here/../../icons"
mkdir -p "$public/icon" "$icons"

python3 "$here/draw.py"

# name width height (the exact pixel size each page expects)
while read -r name width height; do
  rsvg-convert -w "$width" -h "$height" -o "$public/$name.png" "$here/svg/$name.svg"
done <<LIST
1 175 145
1h 175 162
2 200 113
2h 170 113
3 137 173
3h 137 173
4 175 149
4h 175 149
5 169 184
5h 169 178
6 150 158
6h 150 158
flying 175 109
TolvaneImage 405 932
old-img 405 932
LIST

rsvg-convert -w 512 -h 512 -o "$public/icon/icon.png" "$here/svg/icon.svg"

# The spinner: 24 frames of 40 ms (GIF delays count hundredths), looping forever.
frames="$(mktemp -d)"
trap 'rm -rf "$frames"' EXIT
for svg in "$here"/svg/loading-*.svg; do
  rsvg-convert -w 256 -h 256 -o "$frames/$(basename "$svg" .svg).png" "$svg"
done
convert -delay 4 -loop 0 -dispose Background "$frames"/loading-*.png "$public/loading.gif"

# Application icon sources, all from the one icon drawing.
rsvg-convert -w 32 -h 32 -o "$icons/32x32.png" "$here/svg/icon.svg"
rsvg-convert -w 128 -h 128 -o "$icons/128x128.png" "$here/svg/icon.svg"
rsvg-convert -w 256 -h 256 -o "$icons/128x128@2x.png" "$here/svg/icon.svg"
rsvg-convert -w 16 -h 16 -o "$frames/icon16.png" "$here/svg/icon.svg"
rsvg-convert -w 48 -h 48 -o "$frames/icon48.png" "$here/svg/icon.svg"
convert "$frames/icon16.png" "$icons/32x32.png" "$frames/icon48.png" "$icons/128x128@2x.png" "$icons/icon.ico"
cp "$public/icon/icon.png" "$frames/icon512.png"
png2icns "$icons/icon.icns" "$icons/32x32.png" "$icons/128x128.png" "$icons/128x128@2x.png" "$frames/icon512.png" >/dev/null
