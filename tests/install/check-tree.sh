#!/usr/bin/env bash
# Checks an installed tree (a staged install or an unpacked package):
#   check-tree.sh <prefix dir> <private libdir> <build dir> MODULE...
# The programs, the private libraries, a registry entry for every MODULE that
# names it relative to the registry folder, the data, the desktop entry, the
# icon, the AppStream file and the virtual camera's module settings; nothing
# may point back into the build tree or the staging folder.
set -euo pipefail
prefix=$1 libdir=$2 build=$3
shift 3
fail() { echo "FAILED: $*"; exit 1; }
need() { [ -e "$prefix/$1" ] || fail "$1 is missing"; }

lib=$libdir
for f in bin/Lumora "$lib/lumora-regsvr" "$lib/libLumoraPlatform.so" "$lib/libLumoraU.so" \
         share/lumora/Resource.ini share/lumora/config.ini share/lumora/BaseSkin share/lumora/QQ \
         share/lumora/MSN share/lumora/Frames share/lumora/Help \
         share/applications/Lumora.desktop share/metainfo/org.lumora.Lumora.metainfo.xml \
         share/icons/hicolor/scalable/apps/lumora.svg \
         lib/modprobe.d/lumora-v4l2loopback.conf lib/modules-load.d/lumora-v4l2loopback.conf; do
  need "$f"
done

# Every module is installed and registered; every entry names its module
# relative to the registry folder, and the module is there.
registry=$prefix/$lib/registry
for module in "$@"; do
  need "$lib/$module"
  grep -lqxF "module=../$module" "$registry"/*.class || fail "no class of $module is registered"
done
for entry in "$registry"/*.class; do
  module=$(sed -n 's/^module=//p' "$entry")
  case $module in
    /*|"") fail "$(basename "$entry") names its module absolutely: $module" ;;
  esac
  [ -f "$registry/$module" ] || fail "$(basename "$entry") names $module, which is not installed"
done
if grep -rqF -e "$build" -e "$prefix" "$registry"; then fail "the registry points into the build or staging folder"; fi
for f in bin/Lumora "$lib/libLumoraU.so"; do
  if readelf -d "$prefix/$f" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$f looks for libraries in the build tree"
  fi
done

# The launcher entry, the AppStream file and the icon of every size.
desktop-file-validate "$prefix/share/applications/Lumora.desktop" || fail "the desktop entry is not valid"
appstreamcli validate --no-net "$prefix/share/metainfo/org.lumora.Lumora.metainfo.xml" ||
  fail "the AppStream file is not valid"
grep -qx 'Icon=lumora' "$prefix/share/applications/Lumora.desktop" || fail "the entry names another icon"
for size in 16 24 32 48 64 128 256; do
  png=share/icons/hicolor/${size}x${size}/apps/lumora.png
  need "$png"
  # The PNG signature, then the IHDR chunk with width and height (big-endian).
  header=$(od -An -tx1 -N24 "$prefix/$png" | tr -d ' \n')
  [ "${header:0:16}" = 89504e470d0a1a0a ] || fail "$png is no PNG"
  [ $((16#${header:32:8})) -eq "$size" ] && [ $((16#${header:40:8})) -eq "$size" ] ||
    fail "$png is not $size x $size"
done

# The virtual camera: loaded at boot under the name chat programs look for.
grep -qx 'v4l2loopback' "$prefix/lib/modules-load.d/lumora-v4l2loopback.conf" ||
  fail "modules-load.d does not load v4l2loopback"
grep -qxF 'options v4l2loopback video_nr=10 card_label="Halvet Brivo Camera" exclusive_caps=1' \
  "$prefix/lib/modprobe.d/lumora-v4l2loopback.conf" || fail "modprobe.d lacks the camera's options"
echo "ok: the installed tree in $prefix is complete"
