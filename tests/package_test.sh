#!/usr/bin/env bash
# The Debian package of this build folder: cpack -G DEB makes it; dpkg-deb -c and -I show the
# files and fields it must hold; the unpacked desktop entry and metadata pass their validators;
# the unpacked program, started by a user who cannot write in its folder, shows its window on
# the offscreen platform, ends on SIGTERM with status 0 and leaves node.dat in that user's data
# directory.
#   package_test.sh BUILD_DIR WINDOW_PROBE
set -euo pipefail
build=$1
probe=$2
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
  ./usr/share/metainfo/org.nodeterm.nodeterm.metainfo.xml ./usr/share/man/man1/nodeterm.1.gz; do
  grep -qxF "$path" <<<"$contents" || fail "dpkg-deb -c lists no $path"
done
grep -q '^\./usr/local' <<<"$contents" && fail "files under /usr/local"
dpkg-deb -c "$deb" | awk '$NF == "./usr/bin/nodeterm" && $1 != "-rwxr-xr-x" { exit 1 }' ||
  fail "/usr/bin/nodeterm is not mode 0755"

info=$(dpkg-deb -I "$deb")
field() { awk -v name="$1:" '$1 == name { $1 = ""; sub(/^ /, ""); print }' <<<"$info"; }
[ "$(field Package)" = nodeterm ] || fail "Package: $(field Package)"
[ "$(field Version)" = 0.1 ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture: $(field Architecture)"
depends=$(field Depends)
names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
  grep -qxF "$library" <<<"$names" || fail "Depends has no $library: $depends"
done
echo "Depends: $depends"

root=$work/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/org.nodeterm.nodeterm.desktop" ||
  fail "desktop-file-validate"
gzip -t "$root/usr/share/man/man1/nodeterm.1.gz" || fail "the manual page is no gzip file"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.nodeterm.nodeterm.metainfo.xml" ||
  fail "appstreamcli validate"
file -b "$root/usr/bin/nodeterm" | grep -q 'ELF.*stripped' || fail "nodeterm is no stripped ELF"
file -b "$root/usr/bin/nodeterm" | grep -q 'not stripped' && fail "nodeterm is not stripped"

# The program as a user who cannot write in /usr/bin: its tree goes to that user's data folder.
home=$work/home
mkdir -p "$home"
chmod 555 "$root/usr/bin"
run_as=()
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$home"
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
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
