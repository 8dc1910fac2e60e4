#!/bin/bash
# Runs the PipeWire camera test binary against a private PipeWire session
# (tests/pipewire_session.sh), where GStreamer's pipewiresrc reads the node.
# Where a piece is missing or does not start, the binary still runs and skips
# with the reason (LUMORA_PW_SKIP).
#
# Usage: pipewire_camera.sh <test binary> [gtest options]
set -u

binary=$1
shift
. "$(dirname "$0")/../../pipewire_session.sh"

skip() {
    echo "pipewire_camera: all tests skipped: $1"
    LUMORA_PW_SKIP="$1" "$binary"
    exit $?
}

for tool in gst-launch-1.0 gst-inspect-1.0 pw-dump; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (see docs/outside-filters.md)"
done
gst-inspect-1.0 pipewiresrc >/dev/null 2>&1 || skip "GStreamer element pipewiresrc is missing"
pipewire_session_start lumora-pwcam || skip "$pipewire_session_why"

echo "pipewire_camera: private PipeWire at $XDG_RUNTIME_DIR"

unset LUMORA_PIPEWIRE_CAMERA LUMORA_VIRTUAL_CAMERA
LUMORA_PW_CAMERA_TEST=1 timeout 150 "$binary" "$@"
