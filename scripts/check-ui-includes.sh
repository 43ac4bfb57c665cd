#!/usr/bin/env bash
# Only the main window's own files (ui/tvn.h, ui/tvn.cpp, ui/tvn_*.cpp) include ui/tvn.h: every
# other window of ui/ talks to the main window through a small host interface. Names each file
# that breaks the rule.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
offenders=()
while IFS= read -r -d '' file; do
    case "${file#./}" in
    ui/tvn.h | ui/tvn.cpp | ui/tvn_*.cpp) continue ;;
    esac
    if grep -Eq '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*/)?tvn\.h[">]' "$file"; then
        offenders+=("${file#./}")
    fi
done < <(find ./ui -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if ((${#offenders[@]})); then
    for file in "${offenders[@]}"; do
        echo "check-ui-includes: $file includes ui/tvn.h; use a host interface the main window implements" >&2
    done
    exit 1
fi
echo "check-ui-includes: no window of ui/ but the main window includes ui/tvn.h"
