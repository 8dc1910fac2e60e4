#!/bin/bash
# Runs the V4L2 camera test binary against a real V4L2 surface: PipeWire's
# V4L2 emulation (pw-v4l2, an LD_PRELOAD shim) in front of a PipeWire video
# source fed by GStreamer's videotestsrc, once as YUYV and once as MJPEG.
#
# Everything runs privately: a session bus, pipewire and wireplumber with
# their runtime, state and config folders in a temporary directory, stopped
# again at the end. Where a piece is missing or PipeWire does not start, the
# test binary still runs and skips with the reason (LUMORA_PW_SKIP).
#
# Usage: pipewire_v4l2.sh <test binary>
set -u

binary=$1

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumora-pw.XXXXXX")
pids=()
cleanup() {
    [ -n "${gst_pid:-}" ] && kill "$gst_pid" 2>/dev/null
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    if [ -n "${dbus_pid:-}" ]; then
        kill "$dbus_pid" 2>/dev/null
        wait "$dbus_pid" 2>/dev/null
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

skip() {
    echo "pipewire_v4l2: all tests skipped: $1"
    LUMORA_PW_SKIP="$1" "$binary"
    exit $?
}

# The shim and a sanitizer's runtime deadlock while the process starts.
if ldd "$binary" 2>/dev/null | grep -Eq 'lib(asan|tsan)\.so'; then
    skip "pw-v4l2 cannot run a sanitizer build (its shim and the sanitizer runtime deadlock at start)"
fi
for tool in pipewire wireplumber pw-v4l2 pw-cli gst-launch-1.0 gst-inspect-1.0 dbus-daemon; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (see docs/v4l2.md)"
done
for element in videotestsrc pipewiresink jpegenc; do
    gst-inspect-1.0 "$element" >/dev/null 2>&1 || skip "GStreamer element $element is missing"
done

export XDG_RUNTIME_DIR=$tmp/run XDG_STATE_HOME=$tmp/state XDG_CONFIG_HOME=$tmp/config
export PIPEWIRE_RUNTIME_DIR=$XDG_RUNTIME_DIR
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
unset PIPEWIRE_REMOTE PIPEWIRE_V4L2_TARGET DISPLAY WAYLAND_DISPLAY

# wireplumber wants a session bus. It stays a child of this script (no
# --fork), so that whatever ends the script's process group ends it too.
dbus-daemon --session --nofork --print-address=3 3>"$tmp/bus" 2>"$tmp/dbus.log" &
dbus_pid=$!
for _ in $(seq 100); do
    [ -s "$tmp/bus" ] && break
    sleep 0.1
done
[ -s "$tmp/bus" ] || skip "the session bus did not start: $(tail -n 3 "$tmp/dbus.log")"
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$tmp/bus")

# Waits up to 10 s for a command to succeed.
wait_for() {
    for _ in $(seq 100); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

pipewire >"$tmp/pipewire.log" 2>&1 &
pids+=($!)
wait_for test -S "$XDG_RUNTIME_DIR/pipewire-0" && wait_for pw-cli info 0 ||
    skip "PipeWire did not start: $(tail -n 3 "$tmp/pipewire.log" | tr '\n' ' ')"
wireplumber >"$tmp/wireplumber.log" 2>&1 &
pids+=($!)
sleep 1
kill -0 "${pids[1]}" 2>/dev/null ||
    skip "wireplumber did not start: $(tail -n 3 "$tmp/wireplumber.log" | tr '\n' ' ')"

# Serial of the node described as $1, once it exists.
serial_of() {
    pw-cli ls Node 2>/dev/null | awk -v want="$1" '
        /^[[:space:]]*id [0-9]+,/ { serial = "" }
        /object.serial = / { gsub(/"/, "", $3); serial = $3 }
        /node.description = / { line = $0; sub(/^[^"]*"/, "", line); sub(/"$/, "", line);
                                if (line == want && serial != "") { print serial; exit } }'
}

# GStreamer's pipewiresink serves one consumer: once that stream goes, it
# sends nothing to the next. Every test therefore gets a source of its own.
tests=$("$binary" --gtest_list_tests | awk '
    /^[^ ]/ { suite = $1 }
    /^  / { print suite $1 }')
[ -n "$tests" ] || { echo "pipewire_v4l2: $binary lists no tests"; exit 1; }


status=0
ran=0
runs=0
run_test() {  # format, caps, encoder, test
    local format=$1 caps=$2 encoder=$3 test=$4
    # A name of its own (and without spaces: the launch line splits at them).
    runs=$((runs + 1))
    local card="LumoraTestSource-$format-$runs"
    # shellcheck disable=SC2086
    gst-launch-1.0 -q videotestsrc is-live=true ! "$caps" $encoder ! \
        pipewiresink mode=provide \
        stream-properties="props,media.class=Video/Source,node.description=$card" \
        >"$tmp/gst.log" 2>&1 &
    local gst=$!
    gst_pid=$gst
    local serial=""
    for _ in $(seq 100); do
        serial=$(serial_of "$card")
        [ -n "$serial" ] && break
        kill -0 "$gst" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$serial" ]; then
        echo "pipewire_v4l2: the $format source did not appear: $(tail -n 3 "$tmp/gst.log")"
        LUMORA_PW_SKIP="the $format test source did not appear in PipeWire" \
            "$binary" --gtest_filter="$test"
        status=$((status | $?))
    else
        echo "pipewire_v4l2: $test on $format, source node serial $serial"
        PIPEWIRE_V4L2_TARGET=$serial LUMORA_V4L2_DEVICES=/dev/video0 LUMORA_PW_FORMAT=$format \
            LUMORA_PW_CARD="$card" timeout 60 pw-v4l2 "$binary" --gtest_filter="$test"
        status=$((status | $?))
        ran=$((ran + 1))
    fi
    kill "$gst" 2>/dev/null
    wait "$gst" 2>/dev/null
    gst_pid=""
}

for test in $tests; do
    run_test YUYV "video/x-raw,format=YUY2,width=320,height=240,framerate=30/1" "" "$test"
    run_test MJPG "video/x-raw,format=I420,width=320,height=240,framerate=30/1" \
        "! jpegenc ! image/jpeg,width=320,height=240,framerate=30/1" "$test"
done
if [ "$ran" -eq 0 ]; then
    echo "pipewire_v4l2: all tests skipped: no test source appeared in PipeWire"
fi
exit $status
