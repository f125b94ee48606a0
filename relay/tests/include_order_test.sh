#!/usr/bin/env bash
# The relay's source folders depend one way: each may include only itself and the folders before it here.
# Usage: include_order_test.sh relay/src
set -euo pipefail
cd "$1"
order=(base net protocol store http cluster session server)
failed=0
for i in "${!order[@]}"; do
    allowed=("${order[@]:0:i+1}")
    pattern="#include \"($(IFS='|'; echo "${allowed[*]}"))/"
    while IFS= read -r line; do
        echo "include against the order: ${order[i]}/$line"
        failed=1
    done < <(cd "${order[i]}" && grep -rn '^#include "' -- * | grep -Ev ":[0-9]+:$pattern" || true)
done
extra=$(ls -d */ | tr -d / | grep -vxF -f <(printf '%s\n' "${order[@]}") || true)
if [ -n "$extra" ]; then
    echo "folders outside the order: $extra"
    failed=1
fi
exit $failed
