#!/bin/sh
# Runs a test program on its own Xvfb screen at 96 dpi (1280 x 1024).
# Exit code 77 tells ctest the test was skipped.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "skipped: xvfb-run is not installed (scripts/deps installs xvfb and xauth)"
  exit 77
fi
QT_QPA_PLATFORM=xcb
# No session bus on the test's screen: Qt's accessibility and desktop theme
# stay off it.
QT_ACCESSIBILITY=0
QT_QPA_PLATFORMTHEME=
DBUS_SESSION_BUS_ADDRESS=disabled:
export QT_QPA_PLATFORM QT_ACCESSIBILITY QT_QPA_PLATFORMTHEME DBUS_SESSION_BUS_ADDRESS
exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96 -nolisten tcp" "$@"
