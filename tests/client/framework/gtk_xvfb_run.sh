#!/bin/sh
# Runs a GUI test program on a virtual X display of its own, with a session bus of its own when
# dbus-run-session is there (the tray's indicator talks over it). Listing the tests needs no
# display. Without Xvfb the program runs as it is and its tests skip, saying why.
for arg in "$@"; do
  case "$arg" in
    --gtest_list_tests) exec "$@" ;;
  esac
done
export NO_AT_BRIDGE=1
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v Xvfb >/dev/null 2>&1; then
  SKINUI_XVFB_MISSING=1 exec "$@"
fi
if command -v dbus-run-session >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
