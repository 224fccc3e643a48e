#!/usr/bin/env bash
# Draws the program's icon (resources/program.ico, resource 101): a train's front under a speed
# graph (accelerate, run, brake) on a rounded green tile. Drawn at 256 pixels and reduced for the other sizes; the 16 and 32
# pixel images leave out the small details that would only blur. Needs ImageMagick (`convert`).
# The result is committed; run this again only to change the picture.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The full picture, 256 x 256.
convert -size 256x256 xc:none \
  -fill '#1d6b57' -draw 'roundrectangle 8,8 247,247 44,44' \
  -stroke '#f4b63f' -strokewidth 12 -draw 'line 32,112 80,50' -draw 'line 80,50 168,50' -draw 'line 168,50 224,112' \
  -stroke none -fill '#f4b63f' -draw 'circle 80,50 86,50' -draw 'circle 168,50 174,50' \
  -fill '#ffffff' -draw 'roundrectangle 64,128 192,232 26,26' \
  -fill '#1d3b4f' -draw 'roundrectangle 80,142 176,178 10,10' \
  -fill '#ffe27a' -draw 'circle 90,206 100,206' -draw 'circle 166,206 176,206' \
  -fill '#1d6b57' -draw 'rectangle 118,196 138,216' \
  "$work/full.png"

# The simple picture for the small sizes: the graph and a plain train front.
convert -size 256x256 xc:none \
  -fill '#1d6b57' -draw 'roundrectangle 0,0 255,255 48,48' \
  -stroke '#f4b63f' -strokewidth 28 -draw 'line 20,118 76,44' -draw 'line 76,44 180,44' -draw 'line 180,44 236,118' \
  -stroke none -fill '#ffffff' -draw 'roundrectangle 60,132 196,244 30,30' \
  -fill '#1d3b4f' -draw 'rectangle 80,152 176,190' \
  "$work/simple.png"

for size in 256 64 48; do convert "$work/full.png" -filter Lanczos -resize ${size}x${size} "$work/icon-$size.png"; done
for size in 32 16; do convert "$work/simple.png" -filter Lanczos -resize ${size}x${size} "$work/icon-$size.png"; done
convert "$work/icon-16.png" "$work/icon-32.png" "$work/icon-48.png" "$work/icon-64.png" "$work/icon-256.png" \
  -depth 8 resources/program.ico
echo "wrote resources/program.ico"
