#!/usr/bin/env bash
# Runs a command on a virtual X display of its own. Xvfb chooses a free display number itself
# (-displayfd), so that several runs on one machine never share or race for a display. It is
# never reset between clients (-noreset): a test program that connects while the server
# regenerates after the previous one closed would find no display.
set -uo pipefail
tmp="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
server=$!
for _ in $(seq 1 200); do
  [ -s "$tmp/display" ] && break
  sleep 0.05
done
if [ ! -s "$tmp/display" ]; then
  echo "with-xvfb: the virtual display did not start" >&2
  cat "$tmp/xvfb.log" >&2
  kill "$server" 2>/dev/null
  rm -rf "$tmp"
  exit 1
fi
export DISPLAY=":$(head -n 1 "$tmp/display")"
"$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$tmp"
exit "$status"
