# A private PipeWire session for the tests that need a real daemon; sourced
# by their scripts. pipewire_session_start puts a session bus, pipewire and
# wireplumber (and what else the script starts with pipewire_session_run)
# with their runtime, state and config folders into a temporary directory,
# all children of the script, stopped again when it exits. On failure it
# returns 1 with the reason in $pipewire_session_why.
#
#   . tests/pipewire_session.sh
#   pipewire_session_start lumora-x || skip "$pipewire_session_why"

pipewire_session_pids=()
pipewire_session_dir=""
pipewire_session_why=""

# A script may define pipewire_session_before_stop to end what it started.
pipewire_session_stop() {
    local i pid
    declare -F pipewire_session_before_stop >/dev/null && pipewire_session_before_stop
    for ((i = ${#pipewire_session_pids[@]} - 1; i >= 0; i--)); do
        kill "${pipewire_session_pids[i]}" 2>/dev/null
    done
    for pid in "${pipewire_session_pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    pipewire_session_pids=()
    [ -n "$pipewire_session_dir" ] && rm -rf "$pipewire_session_dir"
    pipewire_session_dir=""
}

# Waits up to 10 s for a command to succeed.
pipewire_session_wait() {
    for _ in $(seq 100); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# Starts `$@` in the background with its output in $pipewire_session_dir/$1.log.
pipewire_session_run() {
    "$@" >"$pipewire_session_dir/$(basename "$1").log" 2>&1 &
    pipewire_session_pids+=($!)
}

pipewire_session_log() {
    tail -n 3 "$pipewire_session_dir/$1.log" 2>/dev/null | tr '\n' ' '
}

pipewire_session_start() {  # name of the temporary directory
    local tool
    for tool in pipewire wireplumber pw-cli dbus-daemon; do
        command -v "$tool" >/dev/null || {
            pipewire_session_why="$tool is not installed"
            return 1
        }
    done
    pipewire_session_dir=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    trap pipewire_session_stop EXIT

    export XDG_RUNTIME_DIR=$pipewire_session_dir/run XDG_STATE_HOME=$pipewire_session_dir/state
    export XDG_CONFIG_HOME=$pipewire_session_dir/config
    export PIPEWIRE_RUNTIME_DIR=$XDG_RUNTIME_DIR
    mkdir -p "$XDG_RUNTIME_DIR" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME"
    chmod 700 "$XDG_RUNTIME_DIR"
    unset PIPEWIRE_REMOTE DISPLAY WAYLAND_DISPLAY

    # wireplumber wants a session bus. It stays a child of the script (no
    # --fork), so that whatever ends the script's process group ends it too.
    dbus-daemon --session --nofork --print-address=3 3>"$pipewire_session_dir/bus" \
        2>"$pipewire_session_dir/dbus-daemon.log" &
    pipewire_session_pids+=($!)
    pipewire_session_wait test -s "$pipewire_session_dir/bus" || {
        pipewire_session_why="the session bus did not start: $(pipewire_session_log dbus-daemon)"
        return 1
    }
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$pipewire_session_dir/bus")
    export DBUS_SESSION_BUS_ADDRESS

    pipewire_session_run pipewire
    pipewire_session_wait test -S "$XDG_RUNTIME_DIR/pipewire-0" &&
        pipewire_session_wait pw-cli info 0 || {
        pipewire_session_why="PipeWire did not start: $(pipewire_session_log pipewire)"
        return 1
    }
    pipewire_session_run wireplumber
    sleep 1
    kill -0 "${pipewire_session_pids[-1]}" 2>/dev/null || {
        pipewire_session_why="wireplumber did not start: $(pipewire_session_log wireplumber)"
        return 1
    }
    return 0
}
