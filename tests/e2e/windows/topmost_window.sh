#!/bin/sh
# Prints the name of the top-most viewable top-level window of the display (xwininfo lists the root's
# children top-most first). Without a window manager this is what "brought to the front" means.
xwininfo -root -children | awk '/^ +0x/ { print $1 }' | while read -r window; do
    info=$(xwininfo -id "$window")
    case "$info" in
    *IsViewable*) printf '%s\n' "$info" | sed -n 's/^xwininfo: Window id: [^ ]* "\(.*\)"$/\1/p' ;;
    esac
done | head -n 1
