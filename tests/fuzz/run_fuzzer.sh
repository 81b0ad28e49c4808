#!/usr/bin/env bash
# Runs one fuzz target for TARNWICK_FUZZ_SECONDS on a scratch copy of its
# seed corpus (the committed seeds stay as they are). A crash, a leak or a
# failed assertion ends it with a non-zero status and the failing input,
# which is also kept as a crash-* file in the directory it was started in.
# The target's fixture directories go to a scratch TMPDIR, removed at the end.
set -euo pipefail
target=$1
seeds=$2
artifacts=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/tmp"
[ -d "$seeds" ] && cp -r "$seeds"/. "$work/corpus/"
cd "$work"
TMPDIR="$work/tmp" "$target" -max_total_time="${TARNWICK_FUZZ_SECONDS:-30}" -max_len=8192 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$(basename "$target")-" "$work/corpus"
