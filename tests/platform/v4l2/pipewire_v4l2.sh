#!/bin/bash
# Runs the V4L2 camera test binary against a real V4L2 surface: PipeWire's
# V4L2 emulation (pw-v4l2, an LD_PRELOAD shim) in front of a PipeWire video
# source fed by GStreamer's videotestsrc, once as YUYV and once as MJPEG.
#
# Everything runs privately (tests/pipewire_session.sh): a session bus,
# pipewire and wireplumber with their runtime, state and config folders in a
# temporary directory, stopped again at the end. Where a piece is missing or
# PipeWire does not start, the test binary still runs and skips with the
# reason (LUMORA_PW_SKIP).
#
# Usage: pipewire_v4l2.sh <test binary>
set -u

binary=$1

. "$(dirname "$0")/../../pipewire_session.sh"
pipewire_session_before_stop() {
    [ -n "${gst_pid:-}" ] && kill "$gst_pid" 2>/dev/null
}

skip() {
    echo "pipewire_v4l2: all tests skipped: $1"
    LUMORA_PW_SKIP="$1" "$binary"
    exit $?
}

# The shim and a sanitizer's runtime deadlock while the process starts.
if ldd "$binary" 2>/dev/null | grep -Eq 'lib(asan|tsan)\.so'; then
    skip "pw-v4l2 cannot run a sanitizer build (its shim and the sanitizer runtime deadlock at start)"
fi
for tool in pw-v4l2 gst-launch-1.0 gst-inspect-1.0; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (see docs/v4l2.md)"
done
for element in videotestsrc pipewiresink jpegenc; do
    gst-inspect-1.0 "$element" >/dev/null 2>&1 || skip "GStreamer element $element is missing"
done

pipewire_session_start lumora-pw || skip "$pipewire_session_why (see docs/v4l2.md)"
tmp=$pipewire_session_dir
unset PIPEWIRE_V4L2_TARGET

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
