#!/usr/bin/env bash
# Makes the two Debian packages with CPack, unpacks them (never installs them
# into this machine) and checks what they hold: the files in their places,
# the library dependencies worked out, the desktop entry, metainfo and systemd
# unit valid, and the unpacked program starting on the test display.
#   package_test.sh BUILD_DIR ZARNCTL
set -euo pipefail
build=$1
zarnctl=$2
work=$(mktemp -d "$build/package-test.XXXXXX")
program_pid=
xvfb_pid=
bus_pid=
cleanup() {
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  [[ -n "$bus_pid" ]] && kill "$bus_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack"; }
mapfile -t debs < <(cd "$work/out" && ls -1 ./*.deb | sort)
[[ ${#debs[@]} -eq 2 ]] || fail "expected two packages, got: ${debs[*]}"
app_deb=$(ls "$work/out"/screen-zarn_*.deb)
cloud_deb=$(ls "$work/out"/zarn-cloud_*.deb)

# Library packages found by dpkg-shlibdeps, not written by hand.
app_depends=$(dpkg-deb -f "$app_deb" Depends)
cloud_depends=$(dpkg-deb -f "$cloud_deb" Depends)
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libsecret-1-0 libcurl4 libayatana-appindicator3-1; do
  [[ $app_depends == *"$lib"* ]] || fail "screen-zarn does not depend on $lib: $app_depends"
done
for lib in libsqlite3-0 libssl3; do
  [[ $cloud_depends == *"$lib"* ]] || fail "zarn-cloud does not depend on $lib: $cloud_depends"
done
[[ $cloud_depends != *libgtk* ]] || fail "zarn-cloud depends on GTK: $cloud_depends"

root=$work/root
dpkg-deb -x "$app_deb" "$root"
dpkg-deb -x "$cloud_deb" "$root"
expected=(
  usr/bin/screen-zarn
  usr/bin/zarn-cloud
  usr/share/applications/app.zarn.screenzarn.desktop
  usr/share/metainfo/app.zarn.screenzarn.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/app.zarn.screenzarn.svg
  usr/lib/systemd/system/zarn-cloud.service
)
for size in 16 22 24 32 48 64 128 256; do expected+=("usr/share/icons/hicolor/${size}x${size}/apps/app.zarn.screenzarn.png"); done
for file in "${expected[@]}"; do [[ -f "$root/$file" ]] || fail "missing $file"; done
[[ -x "$root/usr/bin/screen-zarn" && -x "$root/usr/bin/zarn-cloud" ]] || fail "programs are not executable"
# Each package holds its own part only.
dpkg-deb -c "$cloud_deb" | grep -q screen-zarn && fail "zarn-cloud holds screen-zarn files"
dpkg-deb -c "$app_deb" | grep -q zarn-cloud && fail "screen-zarn holds zarn-cloud files"

desktop-file-validate "$root/usr/share/applications/app.zarn.screenzarn.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/app.zarn.screenzarn.metainfo.xml" >"$work/as.log" 2>&1 ||
  { cat "$work/as.log" >&2; fail "metainfo"; }
unit=$root/usr/lib/systemd/system/zarn-cloud.service
grep -qx 'ExecStart=/usr/bin/zarn-cloud --data /var/lib/zarn-cloud' "$unit" || fail "unit does not start /usr/bin/zarn-cloud"
# systemd-analyze checks that the program exists, so the copy points at the unpacked one.
sed "s#/usr/bin/zarn-cloud#$root/usr/bin/zarn-cloud#" "$unit" >"$work/zarn-cloud.service"
systemd-analyze verify "$work/zarn-cloud.service" || fail "systemd unit"

# The unpacked service answers, and the unpacked program starts on the test
# display with folders of its own and takes requests.
"$root/usr/bin/zarn-cloud" --version >/dev/null || fail "zarn-cloud --version"
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# A display of its own, so that its global shortcuts take none from other tests.
mkfifo "$work/display"
exec {display_fd}<>"$work/display"
Xvfb -displayfd "$display_fd" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$display_fd" display_number || fail "Xvfb did not start"
export DISPLAY=:$display_number
# And a session bus of its own: on the shared one, a program of another test
# would own the program's name and take this launch's request.
eval "$(dbus-launch --sh-syntax)"
bus_pid=$DBUS_SESSION_BUS_PID
"$root/usr/bin/screen-zarn" >"$work/program.log" 2>&1 &
program_pid=$!
for _ in $(seq 300); do
  view=$("$zarnctl" call get_view 2>/dev/null) && break
  kill -0 "$program_pid" 2>/dev/null || { cat "$work/program.log" >&2; fail "the unpacked program ended"; }
  sleep 0.1
done
[[ ${view:-} == *'"history"'* ]] || { cat "$work/program.log" >&2; fail "the unpacked program did not answer: ${view:-}"; }
# A second launch hands over to it and ends at once.
timeout 20 "$root/usr/bin/screen-zarn" || fail "a second launch of the unpacked program did not end well"
[[ $("$root/usr/bin/screen-zarn" --version) == "Screen ZARN "* ]] || fail "screen-zarn --version"
echo "packages: $(basename "$app_deb") $(basename "$cloud_deb"): fine"
