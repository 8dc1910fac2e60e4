#!/usr/bin/env bash
# Starts an installed Lumora the way a user's first start goes and checks it:
#   start-as-user.sh <installed program> <driver library> <scratch dir>
# A user who is not root, with a fresh home, on the offscreen platform, with
# only the built-in test camera. The driver (ProgramDriver.cpp) takes the
# camera offered in the chooser and closes the main window once it shows; the
# program must end by itself with code 0, having copied its data into
# ~/.local/share/Lumora and saved its settings there.
# Exit status 77: no user to switch to (the caller's test skips).
set -euo pipefail
program=$1 driver=$2 scratch=$3

user=nobody
if [ "$(id -u)" -eq 0 ]; then
  uid=$(id -u "$user" 2>/dev/null) || { echo "SKIP: no user '$user' to start the program as"; exit 77; }
  gid=$(id -g "$user")
  as_user=(setpriv --reuid="$uid" --regid="$gid" --clear-groups --)
else
  uid=$(id -u) gid=$(id -g)
  as_user=()
fi

home=$scratch/home
mkdir -p "$home" "$scratch/run"
cp "$driver" "$scratch/driver.so"
chmod 0700 "$scratch/run"
chmod 0755 "$scratch" "$scratch/driver.so"
chown -R "$uid:$gid" "$home" "$scratch/run"
if [ "${#as_user[@]}" -gt 0 ] && ! "${as_user[@]}" test -x "$program"; then
  echo "SKIP: user '$user' cannot reach $program (a folder on the way is closed)"
  exit 77
fi

# A clean environment: nothing of the caller's session, no session bus, no
# real camera and no real virtual camera.
log=$scratch/program.log
status=0
timeout --kill-after=5 60 "${as_user[@]}" env -i \
  PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$scratch/run" \
  QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 \
  LUMORA_V4L2_DEVICES= LUMORA_VIRTUAL_CAMERA="$home/virtual-camera.yuv" \
  LD_PRELOAD="$scratch/driver.so" \
  "$program" >"$log" 2>&1 || status=$?
cat "$log"

fail() { echo "FAILED: $*"; exit 1; }
[ "$status" -eq 0 ] || fail "the program ended with status $status"
grep -q 'driver: chooser shown, camera "Lumora Test Pattern"' "$log" ||
  fail "the device chooser did not offer the test camera"
grep -q 'driver: main window shown' "$log" || fail "the main window did not show"

data=$home/.local/share/Lumora
for f in Resource.ini config.ini BaseSkin QQ MSN Frames Help; do
  [ -e "$data/$f" ] || fail "$f was not copied into ~/.local/share/Lumora"
done
[ "$(stat -c %u "$data/config.ini")" -eq "$uid" ] || fail "config.ini does not belong to the user"
# Closing the main window saves the settings, with the recording and picture
# folders the installed copy does not hold.
grep -q '^VideoPath=' "$data/config.ini" && grep -q '^PicPath=' "$data/config.ini" ||
  fail "config.ini was not saved by the program"
echo "ok: started as user $uid, reached the main window, saved ~/.local/share/Lumora/config.ini"
