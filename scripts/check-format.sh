#!/usr/bin/env bash
# Checks that every C and C++ file under src/, tests/, bench/, sandbox/ and
# fuzz/ is formatted as .clang-format says, with Debian's clang-format (14;
# other versions break lines differently). Prints the files that are not and
# fails; -v also shows clang-format's own report, line by line. To format them:
#   scripts/check-format.sh --fix
# CLANG_FORMAT names another binary.
set -euo pipefail
cd "$(dirname "$0")/.."

verbose=0
fix=0
case "${1:-}" in
  -v) verbose=1 ;;
  --fix) fix=1 ;;
  "") ;;
  *) echo "usage: $0 [-v|--fix]" >&2; exit 2 ;;
esac

scripts/install-deps.sh format
tool="${CLANG_FORMAT:-}"
if [[ -z "$tool" ]]; then
  tool=clang-format
  command -v clang-format-14 >/dev/null && tool=clang-format-14
fi
version="$("$tool" --version)"
if [[ "$version" != *"version 14."* ]]; then
  echo "note: $version; the tree is kept formatted by clang-format 14" >&2
fi

mapfile -d '' files < <(find src tests bench sandbox fuzz -type f \
  \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print0 | sort -z)

if ((fix)); then
  "$tool" -i --style=file "${files[@]}"
  echo "formatted ${#files[@]} files"
  exit 0
fi

report="$("$tool" --dry-run --Werror --style=file "${files[@]}" 2>&1)" && status=0 || status=$?
if ((status == 0)); then
  echo "all ${#files[@]} files formatted"
  exit 0
fi
((verbose)) && printf '%s\n' "$report" >&2
# Each complaint starts "<file>:<line>:<column>: error: ..."; anything else
# that fails (a file clang-format cannot read) is shown whole.
offenders="$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*$/\1/p' <<<"$report" | sort -u)"
if [[ -z "$offenders" ]]; then
  printf '%s\n' "$report" >&2
  exit "$status"
fi
echo "not formatted as .clang-format says ($(wc -l <<<"$offenders") of ${#files[@]} files; scripts/check-format.sh --fix formats them):" >&2
sed 's/^/  /' <<<"$offenders" >&2
exit 1
