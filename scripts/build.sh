#!/usr/bin/env bash
# Configures and builds nodeterm into a build directory: build.sh DIR [extra CMake options].
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?build directory}
shift
cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
