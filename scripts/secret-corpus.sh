#!/usr/bin/env bash
# Counts what the review before a commit (publish, update) takes for secrets
# in ordinary text that Debian ships, where none is: manual pages as man
# renders them for a reader, and package documentation under /usr/share/doc
# (READMEs, changelogs, examples; the Python library reference in
# reStructuredText and HTML when python3-doc is installed). Every finding is
# a false positive. Prints each finding (file, line or part, kind; never the
# value) and a line of totals.
#
# Usage: scripts/secret-corpus.sh [FIXTURES_BIN]
#   FIXTURES_BIN: quorvel-bench-fixtures of a build with -DQUORVEL_BUILD_BENCH=ON
#   (default build/bench/quorvel-bench-fixtures). QUORVEL_CORPUS_MAN_PAGES:
#   how many manual pages of sections 1, 5 and 8 are rendered, spread evenly
#   over all of them (default 1000; man takes about 0.2 s a page).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build/bench/quorvel-bench-fixtures}"
[[ -x "$bin" ]] || { echo "secret-corpus.sh: $bin is missing (configure with -DQUORVEL_BUILD_BENCH=ON)" >&2; exit 1; }
command -v man >/dev/null || { echo "secret-corpus.sh: man is missing (man-db)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-corpus.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/man"
limit="${QUORVEL_CORPUS_MAN_PAGES:-1000}"
mapfile -t pages < <(find /usr/share/man/man1 /usr/share/man/man5 /usr/share/man/man8 -type f 2>/dev/null | sort)
step=$(((${#pages[@]} + limit - 1) / limit))
((step > 0)) || step=1
count=0
for ((i = 0; i < ${#pages[@]}; i += step)); do
  name="$(basename "${pages[i]}")"
  MANWIDTH=100 man -P cat -l "${pages[i]}" >"$work/man/${name%.gz}.txt" 2>/dev/null || true
  count=$((count + 1))
done

echo "manual pages rendered: $count; /usr/share/doc: $(du -sh /usr/share/doc 2>/dev/null | cut -f1)" >&2
"$bin" corpus "$work/man" /usr/share/doc | sed "s|^$work/man/|man: |"
