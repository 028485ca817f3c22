#!/usr/bin/env bash
# Side-by-side timing of PELTRIX and the peer tool users run instead, Climate
# Data Operators (cdo), on the same data, single-threaded, with hyperfine:
#
#   - the inputs of bench/whole_run.sh: a 769 x 384 Gaussian atmosphere, 100
#     records at densities 1 and 4, and a 721 x 412 ocean grid;
#   - the same atmosphere values as a netCDF file on the peer's F192 Gaussian
#     grid (768 x 384, the repeat column dropped, rows north to south) and the
#     ocean grid as a grid description with the same longitudes and
#     latitudes, both made by the peer from text that tools/rec2txt writes;
#   - PELTRIX " TILE", "BILIN" blank, " WIND" and "  CON" with both limits;
#     the peer's remapbil and remapnn; cp of each input file as the I/O floor.
#
# Prints milliseconds per record (hyperfine's median), peak resident memory
# (one run under /usr/bin/time) and the ratios PELTRIX / peer and PELTRIX /
# cp.  Every run writes a fresh output file (the old one is removed and the
# disks synced first, outside the timing).
#
#   bench/compare.sh [RUNS]        (default 10 timed runs of each)
#
# Installs cdo, hyperfine and time with apt-get when they are missing.
# Manual; never run in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${CI:-}" = true ]; then
  echo "compare.sh is a manual benchmark; not run in CI" >&2
  exit 0
fi
runs=${1:-10}
records=100

. bench/tools.sh cdo hyperfine time python3

work=$(mktemp -d /tmp/peltrix-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "writing the inputs in $work ..." >&2
for npack in 1 4; do
  "$bin/tools/mksample" --wind-names --atmos 769x384 --ocean 721x412 --records $records --npack $npack "d$npack" \
    >/dev/null
done
"$bin/tools/rec2txt" --griddes d1/lono.ccc d1/lato.ccc >ocean.grid
"$bin/tools/rec2txt" d1/atm.ccc | cdo -s -f nc -b F64 input,F192 atm.nc
cp "$bin/src/peltrix" peltrix
# The inputs on disk before any timing, so that no write-back of them runs
# behind the first timed commands.
sync

card() {  # NAME TEXT
  printf '%s\n' "$2" >"card.$1"
}
card tile "                TILE"
card bilin "               BILIN"
card wind "               BILIN      WIND"
card con "               BILIN       CON   GT     200.0   LT     330.0"

# name | command | output file | input file for cp | peer it is set against
cases=()
for npack in 1 4; do
  d=d$npack
  p="./peltrix $d/atm.ccc $d/lono.ccc $d/lato.ccc $d/dao.ccc $d/betao.ccc out.ccc"
  cases+=("PELTRIX TILE, density $npack|$p card.tile|out.ccc|$d/atm.ccc|cdo remapnn")
  cases+=("PELTRIX BILIN, density $npack|$p card.bilin|out.ccc|$d/atm.ccc|cdo remapbil")
  cases+=("PELTRIX BILIN WIND, density $npack|$p card.wind|out.ccc|$d/atm.ccc|cdo remapbil")
  cases+=("PELTRIX BILIN CON GT LT, density $npack|$p card.con|out.ccc|$d/atm.ccc|cdo remapbil")
done
cases+=("cdo remapbil|cdo -s -P 1 remapbil,ocean.grid atm.nc out.nc|out.nc|atm.nc|")
cases+=("cdo remapnn|cdo -s -P 1 remapnn,ocean.grid atm.nc out.nc|out.nc|atm.nc|")
cases+=("cp d1/atm.ccc|cp d1/atm.ccc copy|copy||")
cases+=("cp d4/atm.ccc|cp d4/atm.ccc copy|copy||")
cases+=("cp atm.nc|cp atm.nc copy|copy||")

: >results
for c in "${cases[@]}"; do
  IFS='|' read -r name cmd out input peer <<<"$c"
  echo "timing: $name" >&2
  hyperfine -N -w 1 -r "$runs" --prepare "sh -c 'rm -f $out; sync'" --export-json t.json "$cmd" >/dev/null 2>&1
  times=$($py -c 'import json; r = json.load(open("t.json"))["results"][0]; print(r["median"], r["min"])')
  rm -f "$out"
  /usr/bin/time -f %M -o rss $cmd >/dev/null 2>&1
  printf '%s|%s|%s|%s|%s|%s\n' "$name" "${times% *}" "$(cat rss)" "$input" "$peer" "${times#* }" >>results
done

$py - "$records" <<'EOF'
import sys
records = int(sys.argv[1])
rows = [line.rstrip("\n").split("|") for line in open("results")]
ms = {r[0]: float(r[1]) * 1000.0 / records for r in rows}
best = {r[0]: float(r[5]) * 1000.0 / records for r in rows}
print()
print("%-34s %10s %8s %9s %9s %10s" % ("", "ms/record", "(best)", "peak MB", "/ peer", "/ cp input"))
for name, _, kb, inp, peer, _ in rows:
    per = ms[name]
    vs_peer = "%.2f" % (per / ms[peer]) if peer else ""
    vs_cp = "%.2f" % (per / ms["cp " + inp]) if inp and ("cp " + inp) in ms else ""
    print("%-34s %10.2f %8.2f %9.1f %9s %10s" % (name, per, best[name], int(kb) / 1024.0, vs_peer, vs_cp))
print()
print("ms/record: median of the timed runs over %d records (best: the fastest run);" % records)
print("/ peer: PELTRIX over cdo remapbil (bilinear methods) or cdo remapnn (tiles), medians;")
print("/ cp input: over cp of the run's input file (for cdo: of atm.nc), medians.")
EOF
