#!/bin/sh
# Runs a test in a private mount namespace, where it may lay folders of its own over system ones (a CA
# store over /etc/ssl/certs) without that being visible anywhere else. Exit code 77 means skipped.
test_binary=$1
QUILL_OUTER_MOUNT_NS=$(readlink /proc/self/ns/mnt)
export QUILL_OUTER_MOUNT_NS
command -v unshare >/dev/null 2>&1 || { echo "SKIP: unshare is not available"; exit 77; }
if unshare -m --propagation private true 2>/dev/null; then
    exec unshare -m --propagation private "$test_binary"
elif unshare -m -r --propagation private true 2>/dev/null; then
    exec unshare -m -r --propagation private "$test_binary"
fi
echo "SKIP: cannot create a private mount namespace (needs root or unprivileged user namespaces)"
exit 77
