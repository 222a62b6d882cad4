#!/usr/bin/env bash
# The Debian package end to end: packed by CPack from this build, checked by lintian (no errors),
# unpacked with dpkg-deb into a temporary root, and run from there, with nothing of the build
# tree on its paths and no environment variable naming a file of it: the unpacked tunehaul-cli
# logs in, searches, adds a song and downloads it through the unpacked service; the unpacked
# client opens on a virtual display with its skin, and a screenshot is taken.
#
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(realpath "$1")
SOURCE=$(realpath "$2")
WORK=$(mktemp -d /tmp/tunehaul-package-XXXXXX)
SERVER=""
CLIENT=""
cleanup() {
  [ -n "$CLIENT" ] && kill "$CLIENT" 2>/dev/null || true
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "package_test: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "pack"
cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$WORK/package" > "$WORK/cpack.out" 2>&1 ||
  { cat "$WORK/cpack.out"; fail "cpack failed"; }
deb=$(ls "$WORK"/package/tunehaul_*.deb) || fail "no package was made"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

step "lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian found errors"

step "unpack"
ROOT="$WORK/root"
dpkg-deb -x "$deb" "$ROOT"
for file in usr/bin/Tunehaul usr/bin/tunehaul-cli usr/lib/tunehaul/ZFPlatformService \
            usr/lib/tunehaul/zfctl usr/lib/tunehaul/libfetchhub.so usr/lib/tunehaul/libbtdrv.so \
            usr/lib/tunehaul/libp2sdrv.so usr/lib/tunehaul/libskinui_webkit.so \
            usr/share/tunehaul/skin/skin.xml usr/share/tunehaul/skin/login.xml \
            usr/share/applications/tunehaul.desktop usr/share/icons/hicolor/48x48/apps/tunehaul.png \
            etc/tunehaul/deployment.ini usr/share/doc/tunehaul/copyright; do
  [ -e "$ROOT/$file" ] || fail "the package lacks /$file"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx './conffiles' || fail "no conffiles"
# Every program and library finds ours in the unpacked tree, none in the build tree.
for program in usr/bin/Tunehaul usr/bin/tunehaul-cli usr/lib/tunehaul/ZFPlatformService \
               usr/lib/tunehaul/zfctl; do
  links=$(ldd "$ROOT/$program")
  if grep -q "not found" <<<"$links"; then echo "$links"; fail "/$program misses a library"; fi
  if grep -q "$BUILD" <<<"$links"; then echo "$links"; fail "/$program loads from the build tree"; fi
done
ldd "$ROOT/usr/lib/tunehaul/ZFPlatformService" | grep -q "$ROOT/usr/lib/tunehaul/libfetchhub.so" ||
  fail "the service does not find the packaged download core"

step "run the unpacked programs"
mkdir -p "$WORK/home" "$WORK/run" "$WORK/registry" "$WORK/state"
chmod 700 "$WORK/run"
unset TUNEHAUL_DEPLOYMENT TUNEHAUL_MACHINE_REGISTRY_DIR
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share" \
  XDG_STATE_HOME="$WORK/home/.local/state" XDG_CACHE_HOME="$WORK/home/.cache" \
  XDG_RUNTIME_DIR="$WORK/run" TUNEHAUL_REGISTRY_DIR="$WORK/registry" ZFPS_STATE_DIR="$WORK/state"
# The deployment file beside the unpacked programs, where an installation may keep its own.
"$BUILD/tools/songlib-server/songlib-server" --port 0 --download-port 0 --notice-time 0 \
  --deployment-out "$ROOT/usr/bin/deployment.ini" --log "$WORK/requests.log" > "$WORK/server.out" 2>&1 &
SERVER=$!
for _ in $(seq 1 200); do grep -q 'ready' "$WORK/server.out" && break; sleep 0.05; done
grep -q 'ready' "$WORK/server.out" || { cat "$WORK/server.out"; fail "the song library did not start"; }

"$ROOT/usr/lib/tunehaul/ZFPlatformService" -RegServer || fail "the unpacked service cannot register"
grep -q "$ROOT/usr/lib/tunehaul/ZFPlatformService" "$WORK/registry"/*.reg ||
  fail "the registration does not name the unpacked service"
CLI="$ROOT/usr/bin/tunehaul-cli"
"$CLI" login gold gold123
"$CLI" search --lang 国语 | head -n 5
"$CLI" add 1
"$CLI" wait --timeout 120 || fail "the download did not complete"
listed=$("$CLI" list)
echo "$listed"
grep -q "complete" <<<"$listed" || fail "the song is not listed complete"
folder=$("$CLI" info | sed -n 's/^ *CacheDir *//p')
song=$(find "$folder" -type f -newer "$WORK/server.out" | head -n 1)
[ -n "$song" ] && [ -s "$song" ] || fail "no downloaded song in the download folder $folder"
echo "downloaded: $song"

# The unpacked client, logged in by the remembered login, with its skin from ../share/tunehaul.
SHOT="$BUILD/tests/packaging/package-client.png"
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash -c '
  "$1" &
  client=$!
  # Until the main window is on screen (its first start in a new home builds font caches).
  shown() {
    for id in $(xwininfo -root -tree 2>/dev/null | awk "/\"Tunehaul\": \(/ { print \$1 }"); do
      xwininfo -id "$id" | grep -q "Map State: IsViewable" && return 0
    done
    return 1
  }
  for _ in $(seq 1 600); do
    shown && break
    kill -0 "$client" 2>/dev/null || { wait "$client"; echo "the client ended with $?"; exit 1; }
    sleep 0.1
  done
  shown || { echo "the client window did not show"; xwininfo -root -tree; exit 1; }
  sleep 2
  import -window root "$2"
  kill -TERM "$client"
  # A client that does not end by itself (a message box waiting for an answer) is a failure.
  (sleep 30; kill -KILL "$client" 2>/dev/null) >/dev/null 2>&1 &
  watchdog=$!
  status=0
  wait "$client" || status=$?
  kill "$watchdog" 2>/dev/null
  [ "$status" -eq 0 ] || { echo "the client ended with $status after SIGTERM"; exit 1; }
' _ "$ROOT/usr/bin/Tunehaul" "$SHOT" || fail "the unpacked client did not run"
mean=$(convert "$SHOT" -format '%[fx:mean]' info:)
awk -v m="$mean" 'BEGIN { exit !(m > 0.05) }' || fail "the screenshot is blank ($mean)"
[ -s "$XDG_CONFIG_HOME/Tunehaul/v1/dat/Appsetting.cfg" ] || fail "the client wrote no settings"
echo "screenshot: $SHOT"

# The maintainer scripts as dpkg runs them for an installation into another root ($DPKG_ROOT),
# with the group tools standing in for the system's (they keep the groups in a file).
step "maintainer scripts"
if [ "$(id -u)" -ne 0 ]; then
  echo "package_test: not root, so the service registers per user: the scripts are not tried"
  echo "package_test: passed"
  exit 0
fi
dpkg-deb -e "$deb" "$WORK/control"
STUB="$WORK/stub"
mkdir -p "$STUB"
export GROUPS_FILE="$WORK/groups"
: > "$GROUPS_FILE"
printf '#!/bin/sh\n[ "$1" = group ] && grep -x "$2" "$GROUPS_FILE"\n' > "$STUB/getent"
printf '#!/bin/sh\nfor a; do n=$a; done; echo "$n" >> "$GROUPS_FILE"\n' > "$STUB/addgroup"
printf '#!/bin/sh\nfor a; do n=$a; done; grep -vx "$n" "$GROUPS_FILE" > "$GROUPS_FILE.new" || true; mv "$GROUPS_FILE.new" "$GROUPS_FILE"\n' > "$STUB/delgroup"
chmod +x "$STUB"/*
maintainer() {
  env -u TUNEHAUL_REGISTRY_DIR DPKG_ROOT="$ROOT" PATH="$STUB:$PATH" sh "$WORK/control/$1" "$2"
}
HIVE="$ROOT/etc/tunehaul/registry"
registered() { grep -qs "$ROOT/usr/lib/tunehaul/ZFPlatformService" "$HIVE"/*.reg; }

maintainer postinst configure
grep -qx tunehaul "$GROUPS_FILE" || fail "postinst made no group tunehaul"
registered || fail "postinst did not register the service for the machine"
maintainer postinst configure  # again, as on an upgrade: one group, still registered
[ "$(grep -cx tunehaul "$GROUPS_FILE")" -eq 1 ] || fail "postinst made the group twice"
maintainer prerm upgrade
registered || fail "an upgrade unregistered the service"
maintainer prerm remove
registered && fail "prerm left the service registered"
maintainer postrm remove
grep -qx tunehaul "$GROUPS_FILE" || fail "a plain removal took the group away"

# An administrator's system-service mode stays across an upgrade, and goes with the package.
UNIT="$ROOT/etc/systemd/system/ZFPlatformService.service"
mkdir -p "$(dirname "$UNIT")"
echo "[Service]" > "$UNIT"
maintainer postinst configure
grep -q "$ROOT/usr/lib/tunehaul/ZFPlatformService" "$UNIT" || fail "the system service was not kept"
registered || fail "the system service's classes are not registered"
maintainer prerm remove
[ -e "$UNIT" ] && fail "prerm left the system service's unit"

maintainer postrm purge
[ -e "$HIVE" ] && fail "purge left the machine hive"
grep -qx tunehaul "$GROUPS_FILE" && fail "purge left the group"
[ -s "$XDG_CONFIG_HOME/Tunehaul/v1/dat/Appsetting.cfg" ] || fail "purge touched a user's data"
[ -e "$ROOT/etc/tunehaul/deployment.ini" ] || fail "purge removed more than the machine hive"
echo "package_test: passed"
