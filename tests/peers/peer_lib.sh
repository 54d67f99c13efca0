# Helpers shared by the test peers' start scripts (sourced, not run).
# The sourcing script sets `peer_name` (for messages) and `here` (its
# folder) first. POSIX sh.

die() {
    echo "$peer_name: $*" >&2
    exit 1
}

# A free port of 127.0.0.1 below the ephemeral range.
free_port() {
    python3 "$here/../common/free_port.py"
}

# A plain bind fails while anybody listens on the port (squid itself would
# share it silently through SO_REUSEPORT).
port_is_free() {
    python3 -c 'import socket,sys; s=socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1])))' "$1" \
        2>/dev/null
}

# True while the process exists and is not a zombie.
alive() {
    kill -0 "$1" 2>/dev/null || return 1
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
    [ "$state" != Z ]
}

# stop_process <what> <pid>: TERM, up to 10 s to end, then KILL (and a
# failure naming <what>).
stop_process() {
    kill -TERM "$2" 2>/dev/null
    tries=0
    while alive "$2" && [ $tries -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    if alive "$2"; then
        kill -KILL "$2" 2>/dev/null
        die "$1 (pid $2) did not stop; killed"
    fi
}
