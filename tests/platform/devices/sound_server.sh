#!/bin/bash
# Runs the sound-server test binary against a private PipeWire with
# pipewire-pulse (the PulseAudio protocol that libpulse speaks), as the
# camera tests do (tests/pipewire_session.sh): a session bus, pipewire,
# wireplumber and pipewire-pulse with their runtime, state and config folders
# in a temporary directory, stopped again at the end. Where a piece is
# missing or does not start, the binary still runs and skips with the reason
# (LUMORA_PULSE_SKIP).
#
# Usage: sound_server.sh <test binary>
set -u

binary=$1

. "$(dirname "$0")/../../pipewire_session.sh"

skip() {
    echo "sound_server: all tests skipped: $1"
    LUMORA_PULSE_SKIP="$1" "$binary"
    exit $?
}

command -v pipewire-pulse >/dev/null || skip "pipewire-pulse is not installed (see docs/devices.md)"
pipewire_session_start lumora-pulse || skip "$pipewire_session_why (see docs/devices.md)"
unset PULSE_SERVER
pipewire_session_run pipewire-pulse
pipewire_session_wait test -S "$XDG_RUNTIME_DIR/pulse/native" ||
    skip "pipewire-pulse did not start: $(pipewire_session_log pipewire-pulse)"

echo "sound_server: private server at $XDG_RUNTIME_DIR/pulse/native"
export TSAN_OPTIONS="${TSAN_OPTIONS:-} suppressions=$(dirname "$0")/libpulse.tsan"
LUMORA_PULSE_TEST=1 timeout 120 "$binary"
