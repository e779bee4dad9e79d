#!/usr/bin/env bash
# Renders the application icon from its SVG source into the PNG sizes the
# desktop and the window use, and packs them into one ICO for the Windows
# build. The results are committed, so building the program needs no drawing
# tool; run this again only after changing the SVG (needs rsvg-convert from
# librsvg2-bin, and python3).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sizes=(256 128 64 48 32 16)
mkdir -p "$here/icons"
for size in "${sizes[@]}"; do
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "$here/icons/$size.png" "$here/varnelo-desktop-server.svg"
done
python3 "$here/make_ico.py" "$here/icons/varnelo-desktop-server.ico" \
  $(for size in "${sizes[@]}"; do echo "$here/icons/$size.png"; done)
