#!/usr/bin/env bash
# Sets up, builds and starts nodeterm: only what building and running it needs, no tests and no
# benchmarks.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh" run
bash "$here/scripts/build.sh" "$here/build" -DNODETERM_TESTS=OFF -DNODETERM_BENCH=OFF
exec "$here/build/nodeterm" "$@"
