#!/usr/bin/env bash
# Fails when a file of ours differs from what clang-format makes of it.
set -euo pipefail
clang_format="$1"
mapfile -t files < <(git ls-files -co --exclude-standard -- 'Source/*' 'Modules/*' 'Tests/*' 'Bench/*' \
    | grep -E '\.(h|hpp|c|cpp)$' || true)
[ ${#files[@]} -gt 0 ] || exit 0
"$clang_format" --dry-run -Werror "${files[@]}"
echo "${#files[@]} files formatted as .clang-format says"
