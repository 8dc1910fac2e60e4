#!/usr/bin/env bash
# The Debian package: built with cpack, its fields and contents checked, then
# unpacked into a throwaway root whose program is started as a user.
#   debian-package.sh <build dir> <private libdir> <driver library> MODULE...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 libdir=$2 driver=$3
shift 3
scratch=$(mktemp -d -t lumora-package-XXXXXX)
# The package installs below this prefix of the target system.
package_prefix=usr
trap 'rm -rf "$scratch"' EXIT
chmod 0755 "$scratch"
fail() { echo "FAILED: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/out/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
deb=${debs[0]}
dpkg-deb -I "$deb"

[ "$(dpkg-deb -f "$deb" Package)" = lumora ] || fail "the package is not called lumora"
[ "$(dpkg-deb -f "$deb" Recommends)" = v4l2loopback-dkms ] || fail "it does not recommend v4l2loopback-dkms"
# Depends comes from the binaries: the C library, Qt and FFmpeg at least.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libqt6widgets6 libavcodec; do
  [[ $depends == *"$package"* ]] || fail "Depends lacks $package: $depends"
done

# Everything lives under /usr, where the system reads it.
dpkg-deb -c "$deb" | awk '{print $6}' >"$scratch/contents"
if grep -qvE '^\./($|usr/)' "$scratch/contents"; then
  fail "the package holds files outside /usr"
fi
for f in ./usr/bin/Lumora ./usr/lib/modprobe.d/lumora-v4l2loopback.conf \
         ./usr/lib/modules-load.d/lumora-v4l2loopback.conf ./usr/share/applications/Lumora.desktop; do
  grep -qxF "$f" "$scratch/contents" || fail "$f is not in the package"
done

unpacked=$scratch/unpacked
dpkg -x "$deb" "$unpacked"
prefix=$unpacked/$package_prefix
"$here/check-tree.sh" "$prefix" "$libdir" "$build" "$@"
"$here/start-as-user.sh" "$prefix/bin/Lumora" "$driver" "$scratch/user"
