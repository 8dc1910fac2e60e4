#!/bin/bash
# Runs the sound-server test binary against a private PipeWire with
# pipewire-pulse (the PulseAudio protocol that libpulse speaks), as
# tests/platform/v4l2/pipewire_v4l2.sh does for the cameras: a session bus,
# pipewire, wireplumber and pipewire-pulse with their runtime, state and
# config folders in a temporary directory, stopped again at the end. Where a
# piece is missing or does not start, the binary still runs and skips with
# the reason (LUMORA_PULSE_SKIP).
#
# Usage: sound_server.sh <test binary>
set -u

binary=$1

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumora-pulse.XXXXXX")
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    rm -rf "$tmp"
}
trap cleanup EXIT

skip() {
    echo "sound_server: all tests skipped: $1"
    LUMORA_PULSE_SKIP="$1" "$binary"
    exit $?
}

for tool in pipewire wireplumber pipewire-pulse dbus-daemon; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (see docs/devices.md)"
done

export XDG_RUNTIME_DIR=$tmp/run XDG_STATE_HOME=$tmp/state XDG_CONFIG_HOME=$tmp/config
export PIPEWIRE_RUNTIME_DIR=$XDG_RUNTIME_DIR
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
unset PIPEWIRE_REMOTE PULSE_SERVER DISPLAY WAYLAND_DISPLAY

# Waits up to 10 s for a command to succeed.
wait_for() {
    for _ in $(seq 100); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# wireplumber wants a session bus; everything stays a child of this script.
dbus-daemon --session --nofork --print-address=3 3>"$tmp/bus" 2>"$tmp/dbus.log" &
pids+=($!)
wait_for test -s "$tmp/bus" || skip "the session bus did not start: $(tail -n 3 "$tmp/dbus.log")"
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$tmp/bus")

pipewire >"$tmp/pipewire.log" 2>&1 &
pids+=($!)
wait_for test -S "$XDG_RUNTIME_DIR/pipewire-0" ||
    skip "PipeWire did not start: $(tail -n 3 "$tmp/pipewire.log" | tr '\n' ' ')"
wireplumber >"$tmp/wireplumber.log" 2>&1 &
pids+=($!)
pipewire-pulse >"$tmp/pipewire-pulse.log" 2>&1 &
pids+=($!)
wait_for test -S "$XDG_RUNTIME_DIR/pulse/native" ||
    skip "pipewire-pulse did not start: $(tail -n 3 "$tmp/pipewire-pulse.log" | tr '\n' ' ')"

echo "sound_server: private server at $XDG_RUNTIME_DIR/pulse/native"
LUMORA_PULSE_TEST=1 timeout 120 "$binary"
