#!/usr/bin/env bash
# A packager's staged install: DESTDIR with a final prefix that does not
# exist, then the tree is checked and the staged program started as a user.
#   staged-install.sh <build dir> <private libdir> <driver library> MODULE...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 libdir=$2 driver=$3
shift 3
scratch=$(mktemp -d /tmp/lumora-install-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
chmod 0755 "$scratch"

final=/opt/lumora-staged-$$
[ ! -e "$final" ] || { echo "FAILED: $final exists"; exit 1; }
DESTDIR=$scratch/stage cmake --install "$build" --prefix "$final" >"$scratch/install.log" ||
  { cat "$scratch/install.log"; echo "FAILED: the staged install"; exit 1; }
[ ! -e "$final" ] || { echo "FAILED: the install wrote to $final"; exit 1; }
"$here/check-tree.sh" "$scratch/stage$final" "$libdir" "$build" "$@"
"$here/start-as-user.sh" "$scratch/stage$final/bin/Lumora" "$driver" "$scratch/user"
