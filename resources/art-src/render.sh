#!/usr/bin/env bash
# Renders the artwork in resources/ from the SVG sources beside this script.
# Needs rsvg-convert (Debian package librsvg2-bin) and ImageMagick 6 (package imagemagick).
# The rendered files are kept in the repository, so a build never runs this script.
set -euo pipefail
src=$(cd "$(dirname "$0")" && pwd)
out=$(cd "$src/.." && pwd)
magick=/usr/bin/convert   # ImageMagick itself, whatever else is first on PATH
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

png() { # <svg> <size WxH> <out.png>
  rsvg-convert -w "${2%x*}" -h "${2#*x}" -o "$3" "$src/$1"
}

# Program icon in four sizes, at most 256 colours each.
for s in 16 24 32 48; do
  png icon.svg "${s}x${s}" "$tmp/icon-$s.png"
  "$magick" "$tmp/icon-$s.png" -colors 256 -strip "PNG32:$out/icon-$s.png"
done

# Glyphs on a transparent background.
for g in up down plus minus; do png "$g.svg" 32x32 "$tmp/$g.png"; done
for g in ok cancel yes no; do png "$g.svg" 16x16 "$tmp/$g.png"; done
png defaults.svg 18x18 "$tmp/defaults.png"
for g in up down plus minus ok cancel yes no defaults; do
  "$magick" "$tmp/$g.png" -strip "PNG32:$out/$g.png"
done
# The disabled image: the same arrows in a light grey, as a disabled button shows its glyph.
"$magick" "$tmp/defaults.png" -colorspace Gray -fill '#a0a0a0' -colorize 60% \
  -colorspace sRGB -strip "PNG32:$out/defaults-disabled.png"

# Colour pictures without transparency.
png banner.svg 812x149 "$tmp/banner.png"
"$magick" "$tmp/banner.png" -background white -flatten -strip -quality 90 "$out/banner.jpg"
png hamster.svg 52x90 "$tmp/hamster.png"
"$magick" "$tmp/hamster.png" -background white -flatten -strip -quality 92 "$out/hamster.jpg"
