#!/usr/bin/env bash
# Checks that every tracked C++ file is formatted as .clang-format says; lists the files that
# are not and exits 1. `clang-format -i FILE` formats one.
set -euo pipefail
cd "$(dirname "$0")/.."
unformatted=()
while IFS= read -r -d '' file; do
    clang-format --dry-run -Werror "$file" > /dev/null 2>&1 || unformatted+=("$file")
done < <(git ls-files -z '*.cpp' '*.h')
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "format-check.sh: ${#unformatted[@]} files are not formatted (clang-format -i FILE):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
fi
echo "format-check.sh: every tracked C++ file is formatted"
