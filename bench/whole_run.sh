#!/usr/bin/env bash
# Whole runs of the release build at the largest grids: a 769 x 384
# atmosphere (100 records, densities 1 and 4) onto a 721 x 412 ocean grid, by
# the tile method, bilinear, bilinear for winds, and bilinear with the
# conservation correction and both limits.  Prints milliseconds per record
# (the best of a few runs, each writing a fresh output file) and the peak
# resident memory of each.
#
#   bench/whole_run.sh [RUNS]      (default 3 runs of each)
#
# Manual; not run in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
records=100

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
peltrix=$(readlink -f build/release/src/peltrix)
mksample=$(readlink -f build/release/tools/mksample)
[ -x /usr/bin/time ] || { echo "whole_run.sh needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

work=$(mktemp -d /tmp/peltrix-whole.XXXXXX)
trap 'rm -rf "$work"' EXIT
for npack in 1 4; do
  "$mksample" --wind-names --atmos 769x384 --ocean 721x412 --records $records --npack $npack "$work/d$npack" >/dev/null
done

sync  # no write-back of the inputs behind the timed runs
methods=(
  "TILE|                TILE"
  "BILIN|               BILIN"
  "BILIN WIND|               BILIN      WIND"
  "BILIN CON GT LT|               BILIN       CON   GT     200.0   LT     330.0"
)

printf '%-18s %7s %14s %14s\n' "method" "density" "ms per record" "peak RSS (MB)"
for npack in 1 4; do
  dir="$work/d$npack"
  for m in "${methods[@]}"; do
    name=${m%%|*}
    printf '%s\n' "${m#*|}" >"$dir/card"
    best=""
    peak=0
    for ((r = 0; r < runs; r++)); do
      rm -f "$dir/out.ccc"
      sync
      start=$(date +%s%N)
      (cd "$dir" && /usr/bin/time -f %M -o rss "$peltrix" atm.ccc lono.ccc lato.ccc dao.ccc betao.ccc out.ccc card \
        >listing)
      end=$(date +%s%N)
      ms=$(((end - start) / 1000))  # microseconds for the whole run
      [ -z "$best" ] || [ "$ms" -lt "$best" ] && best=$ms
      kb=$(cat "$dir/rss")
      [ "$kb" -gt "$peak" ] && peak=$kb
    done
    awk -v n="$name" -v d="$npack" -v us="$best" -v kb="$peak" -v rec=$records \
      'BEGIN { printf "%-18s %7d %14.2f %14.1f\n", n, d, us / 1000 / rec, kb / 1024 }'
  done
done
