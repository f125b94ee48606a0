#!/bin/sh
# Runs the serial byte-path test in a private mount namespace, where it may lay a pseudo-terminal over a
# serial device name without that being visible (or writable) anywhere else. Exit code 77 means skipped.
test_binary=$1
shim=$2
skip() {
    echo "SKIP: $*"
    exit 77
}
command -v socat >/dev/null 2>&1 || skip "socat is not installed"
command -v unshare >/dev/null 2>&1 || skip "unshare is not available"
QUILL_OUTER_MOUNT_NS=$(readlink /proc/self/ns/mnt)
export QUILL_OUTER_MOUNT_NS
if unshare -m --propagation private true 2>/dev/null; then
    exec unshare -m --propagation private env LD_PRELOAD="$shim" QUILL_TIOCM_SHIM="$shim" "$test_binary"
elif unshare -m -r --propagation private true 2>/dev/null; then
    exec unshare -m -r --propagation private env LD_PRELOAD="$shim" QUILL_TIOCM_SHIM="$shim" "$test_binary"
fi
skip "cannot create a private mount namespace (needs root or unprivileged user namespaces)"
