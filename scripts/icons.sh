#!/usr/bin/env bash
# Draws the interface's copies of the application icon from its one
# drawing, resources/desktop/com.zavuvuzed.duzoza-agents-app.svg: the page's
# favicon (128 x 128, also the window's icon) and the About view's image
# (256 x 256). Run it after changing the drawing and commit the results; the
# CTest icons.interface_copies_match_the_drawing fails while they differ.
# The installed icons are drawn by the build itself (cmake/Desktop.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."
drawing=resources/desktop/com.zavuvuzed.duzoza-agents-app.svg
rsvg-convert --width 128 --height 128 "$drawing" --output ui/static/favicon.png
rsvg-convert --width 256 --height 256 "$drawing" --output ui/static/app-icon.png
