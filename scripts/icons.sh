#!/usr/bin/env bash
# Renders the program icon's PNG sizes from app/icons/tolvik.svg (needs
# librsvg2-bin). The PNGs are kept in the repository, so a build needs no SVG
# renderer.
set -euo pipefail
cd "$(dirname "$0")/../app/icons"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" tolvik.svg -o "tolvik-$size.png"
done
