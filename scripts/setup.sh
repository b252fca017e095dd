#!/usr/bin/env bash
# Installs the Debian packages nodeterm needs, and only those that are missing:
#   setup.sh [run]   what building and running the tool needs (scripts/start.sh)
#   setup.sh test    that, plus what the tests, benchmarks, fuzzing, screenshots and the
#                    package checks need (scripts/test.sh, scripts/bench.sh, scripts/fuzz.sh)
set -euo pipefail
purpose=${1:-run}

run_packages=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev
  libqt6svg6 fonts-liberation2
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fonts-dejavu-core
  xvfb xauth socat util-linux strace
  weston qt6-wayland
  imagemagick xdotool
  desktop-file-utils appstream dpkg-dev file lintian
)

case "$purpose" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: setup.sh [run|test]" >&2
    exit 2
    ;;
esac

if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
  cat >&2 <<'TEXT'
This system has no apt-get, so this script installs nothing. Unless you have done so already,
install the build dependencies with your distribution's package manager (README.md, "Build,
install and package by hand (any distribution)"):
  Fedora:  sudo dnf install cmake gcc-c++ make pkgconf-pkg-config qt6-qtbase-devel mesa-libGL-devel \
             qt6-qtsvg liberation-sans-fonts
  Arch:    sudo pacman -S --needed cmake gcc make pkgconf qt6-base qt6-svg ttf-liberation
For the tests also: GoogleTest and Google Benchmark (Fedora: gtest-devel gmock-devel
google-benchmark-devel; Arch: gtest benchmark), clang, Xvfb, weston, Qt's Wayland plugin
(Fedora: qt6-qtwayland; Arch: qt6-wayland), socat, xdotool and ImageMagick.
TEXT
  if command -v cmake >/dev/null 2>&1 && command -v c++ >/dev/null 2>&1; then
    echo "cmake and a C++ compiler are there: going on (CMake names anything else missing)." >&2
    exit 0
  fi
  echo "cmake or a C++ compiler (c++) is missing: install them first." >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
elif command -v sudo >/dev/null 2>&1; then
  sudo_cmd=(sudo)
else
  echo "These packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
