#!/usr/bin/env bash
# Takes docs/screenshot.png: nodeterm under Xvfb, connected to the gateway simulator through the
# symlink /dev/ttyGateway (needs root for that), driven with xdotool as a user would drive it.
# Usage: bash docs/screenshot.sh [BUILD_DIR]   (the build directory defaults to build/)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
out=$here/docs/screenshot.png

if [ -z "${DISPLAY_READY:-}" ]; then
  exec env DISPLAY_READY=1 xvfb-run -a -s "-screen 0 1366x768x24" bash "$0" "$build"
fi

workdir=$(mktemp -d)
cp "$build/nodeterm" "$workdir/"  # node.dat lands beside this copy, not in the build
"$build/nodeterm-gateway-sim" --link /dev/ttyGateway --pace 150 --seed 3 >/dev/null &
sim=$!
sleep 0.5
LC_ALL=${SHOT_LOCALE:-en_GB.UTF-8} "$workdir/nodeterm" &
app=$!
trap 'kill $app $sim 2>/dev/null; wait 2>/dev/null; rm -rf "$workdir"' EXIT
sleep 2

# Window at (502, 149); positions of the controls are its own plus the group box offsets.
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.4; }
click 1190 605                      # "Auto assign ID"
click 558 191                       # port selector: opens its list
xdotool type --delay 80 ttyGateway  # keyboard search in the list
xdotool key Return
sleep 0.4
click 731 193                       # "Connect"
sleep 12                            # the network presents itself, one node asks for an id
for row in 3 2 1 0; do              # expand the nodes from the last one up, so rows stay put
  click 1160 $((149 + 16 + 8 + row * ${ROW_HEIGHT:-13}))
  xdotool key asterisk
done
xdotool mousemove 1300 700
sleep 1
import -window root -crop 856x485+502+149 +repage "$out"
echo "wrote $out"
