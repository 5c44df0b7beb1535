#!/bin/sh
# Runs a test program on its own Xvfb screen at 96 dpi (1280 x 1024).
# Exit code 77 tells ctest the test was skipped. With QF_XVFB_WM naming a
# window manager (openbox), it manages the screen while the program runs;
# when it is not installed the program runs without one and QF_XVFB_WM is
# cleared, so the program knows.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "skipped: xvfb-run is not installed (scripts/deps installs xvfb and xauth)"
  exit 77
fi
# Qt on the X server with its defaults, as on a desktop: D-Bus and
# accessibility stay as Qt sets them up, and the session bus is the caller's.
QT_QPA_PLATFORM=xcb
export QT_QPA_PLATFORM
if [ -n "${QF_XVFB_WM:-}" ] && ! command -v "$QF_XVFB_WM" >/dev/null 2>&1; then
  echo "note: window manager $QF_XVFB_WM is not installed; windows have no frames (scripts/deps installs openbox)"
  QF_XVFB_WM=
fi
export QF_XVFB_WM
if [ -z "$QF_XVFB_WM" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96 -nolisten tcp" "$@"
fi
# The manager is stopped by its process id when the program ends.
exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96 -nolisten tcp" sh -c '
  "$QF_XVFB_WM" >/dev/null 2>&1 &
  manager=$!
  "$@"
  status=$?
  kill "$manager" 2>/dev/null
  wait "$manager" 2>/dev/null
  exit $status
' run_under_xvfb "$@"
