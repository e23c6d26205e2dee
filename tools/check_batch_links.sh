#!/usr/bin/env bash
# Checks that the windowless program links no GUI library: bivane runs where
# no display and no GUI toolkit is installed, and hands a run that needs a
# window to bivane-gui.
#   tools/check_batch_links.sh [PROGRAM]      (default: build/test/bin/bivane)
# The program's whole closure of shared libraries (what ldd resolves, the
# libraries its libraries need included) is read; a GUI toolkit library
# (wxWidgets' GUI parts, GTK, GDK, X11, Wayland, Cairo, Pango) fails it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/test/bin/bivane}
if [ ! -x "$program" ]; then
  echo "check_batch_links: $program is not built" >&2
  exit 1
fi
closure=$(ldd "$program" | awk '{print $1}')
gui=$(grep -E '^lib(wx_gtk|wx_x11|wx_.*_(core|adv|html|qa|xrc|aui|gl|propgrid|ribbon|richtext|stc|webview|media))|^lib(gtk|gdk|X11|xcb|wayland|cairo|pango)' \
        <<<"$closure" || true)
if [ -n "$gui" ]; then
  echo "check_batch_links: $program links GUI libraries:" $gui >&2
  exit 1
fi
