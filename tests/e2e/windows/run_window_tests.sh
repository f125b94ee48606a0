#!/usr/bin/env bash
# Runs the window tests in a network namespace of their own, so the relay can take localhost:8443 (the
# port the app is built for) without meeting anything else on this machine. Where it is allowed, the
# namespace also gets mounts of its own, so the serial test may lay a pseudo-terminal over a serial device
# name that nothing outside sees. Where namespaces are not allowed, the tests run here if the port is free
# (the serial test then skips), and fail clearly if it is not.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
run() { exec /usr/bin/python3 -m unittest -v "$@"; }
cd "$here"
if [ "${QUILL_IN_NETNS:-}" = 1 ]; then
    ip link set lo up
    run "$@"
fi
QUILL_OUTER_MOUNT_NS="$(readlink /proc/self/ns/mnt)"
export QUILL_OUTER_MOUNT_NS
if unshare -n -m --propagation private true 2>/dev/null; then
    QUILL_IN_NETNS=1 exec unshare -n -m --propagation private "$0" "$@"
fi
if unshare -n true 2>/dev/null; then
    QUILL_IN_NETNS=1 exec unshare -n "$0" "$@"
fi
if (exec 3<>/dev/tcp/127.0.0.1/8443) 2>/dev/null; then
    echo "window tests: port 8443 is taken and no private network namespace can be made" >&2
    exit 1
fi
run "$@"
