#!/bin/bash
# Runs the PipeWire camera benchmark against a private PipeWire session
# (tests/pipewire_session.sh); without one its PipeWire cases skip.
#
# Usage: pipewire_camera.sh <bench_pipewire_camera> [benchmark options]
set -u
binary=$1
shift
. "$(dirname "$0")/../../tests/pipewire_session.sh"
pipewire_session_start lumora-bpw || echo "pipewire_camera: no private PipeWire: $pipewire_session_why"
"$binary" "$@"
