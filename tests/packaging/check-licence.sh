#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source file of the project names its licence in an SPDX line, and the licence's text is
# at the root: a file copied out of the tree still says under which terms.
# Usage: check-licence.sh SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/common.sh"
src=$1
grep -q "GNU GENERAL PUBLIC LICENSE" "$src/LICENSE" && grep -q "Version 3, 29 June 2007" "$src/LICENSE" ||
    fail "LICENSE does not hold the GPL version 3"
missing=$(cd "$src" && git ls-files -- '*.h' '*.cpp' '*.py' '*.sh' '*.cmake' '*CMakeLists.txt' 2>/dev/null |
    grep -v '/corpus/' | while read -r file; do
        head -n 3 "$file" | grep -q 'SPDX-License-Identifier: GPL-3.0-or-later' || echo "$file"
    done)
[ -z "$missing" ] || fail "without an SPDX line:"$'\n'"$missing"
echo "ok: every source file names GPL-3.0-or-later"
