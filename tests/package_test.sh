#!/usr/bin/env bash
# The Debian package of this build folder: cpack -G DEB makes it; dpkg-deb -c and -I show the
# files and fields it must hold; lintian finds nothing in it; the unpacked desktop entry and
# metadata pass their validators; the unpacked program, started by a user who cannot write in
# its folder, shows its window on the offscreen platform, ends on SIGTERM with status 0 and leaves
# node.dat in that user's data directory.
#   package_test.sh BUILD_DIR WINDOW_PROBE [hardened]
# "hardened": the build has Debian's hardening flags (dpkg-buildflags), so lintian's hardening
# tags count too; without them those tags speak of the flags the packager did not give.
set -euo pipefail
build=$1
probe=$2
hardened=${3:-}
work=$(mktemp -d)
chmod 755 "$work"
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; chmod -R u+w "$work"; rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
debs=("$work"/out/nodeterm_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "one nodeterm_*.deb, found: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"

contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for path in ./usr/bin/nodeterm ./usr/bin/nodeterm-gateway-sim \
  ./usr/share/applications/org.nodeterm.nodeterm.desktop \
  ./usr/share/icons/hicolor/scalable/apps/nodeterm.svg \
  ./usr/share/metainfo/org.nodeterm.nodeterm.metainfo.xml ./usr/share/man/man1/nodeterm.1.gz \
  ./usr/share/man/man1/nodeterm-gateway-sim.1.gz ./usr/share/doc/nodeterm/copyright \
  ./usr/share/doc/nodeterm/changelog.gz ./usr/share/lintian/overrides/nodeterm; do
  grep -qxF "$path" <<<"$contents" || fail "dpkg-deb -c lists no $path"
done
grep -q '^\./usr/local' <<<"$contents" && fail "files under /usr/local"
dpkg-deb -c "$deb" | awk '$NF == "./usr/bin/nodeterm" && $1 != "-rwxr-xr-x" { exit 1 }' ||
  fail "/usr/bin/nodeterm is not mode 0755"

# Reproducible: made again a little later, the package is the same byte for byte, and every file
# in it is dated at SOURCE_DATE_EPOCH, by default the time of the source tree's last commit.
source=$(cd "$(dirname "$0")/.." && pwd)
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct 2>/dev/null || true)}
if [ -n "$epoch" ]; then
  sleep 1.1
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/again" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB, the second time"; }
  cmp "$deb" "$work/again/$(basename "$deb")" || fail "two packages of the same build differ"
  dates=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -t -v --full-time | awk '{ print $4 " " $5 }' |
    sort -u)
  [ "$dates" = "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" ] ||
    fail "files dated other than at $epoch: $dates"
  echo "reproducible: two packages the same, files dated $dates"
fi

info=$(dpkg-deb -I "$deb")
field() { awk -v name="$1:" '$1 == name { $1 = ""; sub(/^ /, ""); print }' <<<"$info"; }
[ "$(field Package)" = nodeterm ] || fail "Package: $(field Package)"
[ "$(field Version)" = 0.1 ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture: $(field Architecture)"
depends=$(field Depends)
names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
# The libraries, the fonts the window's places were measured with, and the SVG plugins that
# draw its icon.
for package in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 \
  fonts-liberation2; do
  grep -qxF "$package" <<<"$names" || fail "Depends has no $package: $depends"
done
echo "Depends: $depends"

# lintian at its most pedantic finds nothing; the package's own override (the tooltip's
# spelling) is used.
command -v lintian >/dev/null || fail "no lintian (bash scripts/setup.sh test installs it)"
lintian -EvIL +pedantic --show-overrides --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 ||
  true
tags=$(grep -E '^[EWIPX]: ' "$work/lintian.txt" || true)
if [ "$hardened" != hardened ]; then
  tags=$(grep -vE ': hardening-no-(bindnow|fortify-functions) ' <<<"$tags" || true)
fi
[ -z "$tags" ] || { cat "$work/lintian.txt" >&2; fail "lintian: $(wc -l <<<"$tags") tags"; }
grep -qF 'O: nodeterm: spelling-error-in-binary messsage message' "$work/lintian.txt" ||
  { cat "$work/lintian.txt" >&2; fail "lintian did not use the package's override"; }
echo "lintian -EvIL +pedantic: no tags${hardened:+ (hardened build)}"

root=$work/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/org.nodeterm.nodeterm.desktop" ||
  fail "desktop-file-validate"
# The toolkit names the window's class after the program (WM_CLASS "nodeterm", "nodeterm"): so a
# desktop ties the window to its entry.
grep -qxF StartupWMClass=nodeterm "$root/usr/share/applications/org.nodeterm.nodeterm.desktop" ||
  fail "the desktop entry has no StartupWMClass=nodeterm"
for page in nodeterm nodeterm-gateway-sim; do
  gzip -t "$root/usr/share/man/man1/$page.1.gz" || fail "the manual page $page.1 is no gzip file"
done
# Every option the simulator names in its usage has its place in its manual page.
sim_page=$(zcat "$root/usr/share/man/man1/nodeterm-gateway-sim.1.gz")
for option in $("$root/usr/bin/nodeterm-gateway-sim" --help | grep -oE -- '--[a-z]+' | sort -u); do
  grep -qF -- "\\-\\-${option#--}" <<<"$sim_page" ||
    fail "nodeterm-gateway-sim.1 does not name $option"
done
head -1 "$root/usr/share/doc/nodeterm/copyright" |
  grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in Debian's machine-readable format"
appstreamcli validate --no-net --pedantic \
  "$root/usr/share/metainfo/org.nodeterm.nodeterm.metainfo.xml" || fail "appstreamcli validate"
file -b "$root/usr/bin/nodeterm" | grep -q 'ELF.*stripped' || fail "nodeterm is no stripped ELF"
file -b "$root/usr/bin/nodeterm" | grep -q 'not stripped' && fail "nodeterm is not stripped"

# The program as a user who cannot write in /usr/bin: its tree goes to that user's data folder.
# The probe comes along into this folder, since the build folder may lie in one that only its
# owner may enter; what that user still cannot reach fails the test at once.
home=$work/home
mkdir -p "$home"
chmod 555 "$root/usr/bin"
install -m 644 "$probe" "$work/window_probe.so"
probe=$work/window_probe.so
run_as=()
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$home"
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
"${run_as[@]}" test -r "$probe" -a -x "$root/usr/bin/nodeterm" -a -w "$home" ||
  fail "user $("${run_as[@]}" id -u) cannot reach $probe, $root/usr/bin/nodeterm or $home"
"${run_as[@]}" env HOME="$home" XDG_DATA_HOME= QT_QPA_PLATFORM=offscreen LD_PRELOAD="$probe" \
  ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 \
  "$root/usr/bin/nodeterm" >"$work/probe.txt" 2>"$work/stderr.txt" &
pid=$!
for _ in $(seq 600); do
  grep -q '^shown ' "$work/probe.txt" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^shown rows=0' "$work/probe.txt" ||
  { cat "$work/stderr.txt" >&2; fail "the window did not show: $(cat "$work/probe.txt")"; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || { cat "$work/stderr.txt" >&2; fail "exit status $status after SIGTERM"; }
[ -f "$home/.local/share/nodeterm/node.dat" ] || fail "no node.dat in the user's data folder"
[ ! -e "$root/usr/bin/node.dat" ] || fail "node.dat beside the installed program"
grep -q '^box ' "$work/probe.txt" && fail "an error box: $(grep '^box ' "$work/probe.txt")"
echo "the unpacked program ran, ended on SIGTERM and wrote $home/.local/share/nodeterm/node.dat"
