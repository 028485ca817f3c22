#!/usr/bin/env bash
# How the cost of a run grows with the grids: four grid pairs from a
# 129 x 64 atmosphere onto a one-degree ocean to a 2561 x 1280 atmosphere onto
# a twelfth-degree ocean of 12.1 million points, and a fifth, the
# quarter-degree atmosphere onto a quarter-degree tripolar ocean of 1442 x
# 1021 points as global ocean models write theirs (halo columns, a fold on
# the top row; mksample --kind tripolar).  For each pair:
#
#   - milliseconds per record of " TILE", "BILIN" and "BILIN" "  CON" with
#     both limits (GT 200 LT 330), at PELTRIX_THREADS=1 and 2;
#   - the peer tool's remapbil and remapnn (Climate Data Operators, cdo) on
#     the same values, as netCDF, one thread, in the same run;
#   - the set-up: the making of the geometry (the remapping engine's
#     one-time work, by bench/engine_bench, median of its repetitions), and
#     what a whole run spends before its first record beyond the time of a
#     record (process start, reading the ocean grid, the geometry);
#   - the peak memory in bytes per point (ocean points plus nodes of the
#     extended atmosphere layout, (nlona + 1) x (nlata + 2)).
#
# Each command runs on N records and on 1 record, each RUNS times under
# hyperfine (medians): a record costs (t(N) - t(1)) / (N - 1), and a whole
# run's set-up is t(1) less one record.  Peak memory is the maximum resident
# set of one run of N records (/usr/bin/time).  Prints a table and writes
# docs/scale.png, the time per record against points (matplotlib).
#
#   bench/scale.sh [RUNS]          (default 5)
#   SIZES="1 2" bench/scale.sh     (only the first two grid pairs)
#   SIZES="3 5" bench/scale.sh     (the quarter-degree pairs, regular and
#                                   tripolar)
#
# Installs cdo, hyperfine, time and python3-matplotlib with apt-get when they
# are missing.  Manual; never run in CI.  Needs about 4 GB of disk and 3 GB
# of memory for the largest pair.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${CI:-}" = true ]; then
  echo "scale.sh is a manual benchmark; not run in CI" >&2
  exit 0
fi
runs=${1:-5}
root=$(pwd)

. bench/tools.sh cdo hyperfine time python3-matplotlib
cmake --preset bench >/dev/null
cmake --build --preset bench --target engine_bench >/dev/null
engine_bench=$(readlink -f build/bench/bench/engine_bench)

work=$(mktemp -d /tmp/peltrix-scale.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$bin/src/peltrix" peltrix

# name | atmosphere | ocean | records N | kind of ocean grid
pairs=(
  "1 deg|129x64|361x168|60|regular"
  "1/2 deg|769x384|721x412|40|regular"
  "1/4 deg|1281x640|1441x668|16|regular"
  "1/12 deg|2561x1280|4321x2800|6|regular"
  "1/4 deg tripolar|1281x640|1442x1021|16|tripolar"
)
sizes=${SIZES:-1 2 3 4 5}

printf '%s\n' "                TILE" >card.tile
printf '%s\n' "               BILIN" >card.bilin
printf '%s\n' "               BILIN       CON   GT     200.0   LT     330.0" >card.con

# Median seconds of a command over $runs runs, after a warm-up; each run
# writes a fresh output (the old one removed, the disks synced, untimed).
median() {  # OUTPUT COMMAND...
  local out=$1
  shift
  hyperfine -N -w 1 -r "$runs" --prepare "sh -c 'rm -f $out; sync'" --export-json t.json "$*" >/dev/null 2>&1
  $py -c 'import json; print(json.load(open("t.json"))["results"][0]["median"])'
}

: >results
: >geometry
for k in $sizes; do
  IFS='|' read -r name atm oce n kind <<<"${pairs[$((k - 1))]}"
  nlona=${atm%x*}
  nlata=${atm#*x}
  nlono=${oce%x*}
  nlato=${oce#*x}
  points=$((nlono * nlato + (nlona + 1) * (nlata + 2)))
  # The capacity is raised only for the grids beyond the default, as a user
  # would do.
  if [ $((nlono * nlato)) -gt 297606 ] || [ $(((nlona + 1) * (nlata + 2))) -gt 297606 ]; then
    export PELTRIX_MAX_POINTS=20000000
  else
    unset PELTRIX_MAX_POINTS
  fi
  echo "$name: writing the inputs ($atm onto $kind $oce, $n records) ..." >&2
  rm -rf d1 dn ./*.nc ocean.grid
  "$bin/tools/mksample" --wind-names --atmos "$atm" --ocean "$oce" --kind "$kind" --records 1 --npack 1 d1 >/dev/null
  "$bin/tools/mksample" --wind-names --atmos "$atm" --ocean "$oce" --kind "$kind" --records "$n" --npack 1 dn >/dev/null
  "$bin/tools/rec2txt" --griddes d1/lono.ccc d1/lato.ccc >ocean.grid
  "$bin/tools/rec2txt" d1/atm.ccc | cdo -s -f nc -b F64 "input,F$((nlata / 2))" atm1.nc
  "$bin/tools/rec2txt" dn/atm.ccc | cdo -s -f nc -b F64 "input,F$((nlata / 2))" atmn.nc
  rm -f d1/card dn/card
  sync

  time_pair() {  # LABEL THREADS CMD1 CMDN
    local label=$1 threads=$2 one=$3 many=$4
    echo "  timing: $label" >&2
    local t1 tn rss
    t1=$(PELTRIX_THREADS=$threads median out "$one")
    tn=$(PELTRIX_THREADS=$threads median out "$many")
    rm -f out
    PELTRIX_THREADS=$threads /usr/bin/time -f %M -o rss $many >/dev/null 2>&1
    rss=$(cat rss)
    printf '%s|%s|%s|%s|%s|%s|%s|%s\n' "$name" "$points" "$label" "$threads" "$t1" "$tn" "$n" "$rss" >>results
  }
  for card in tile bilin con; do
    echo "  geometry: $card" >&2
    PELTRIX_BENCH_DIR=d1 PELTRIX_BENCH_METHOD=$card "$engine_bench" --benchmark_repetitions=5 \
      --benchmark_report_aggregates_only=true --benchmark_format=json >engine.json 2>/dev/null
    $py - "$name" "$card" >>geometry <<'PY'
import json, sys
b = {r["run_name"].split("/")[0]: r["real_time"] for r in json.load(open("engine.json"))["benchmarks"]
     if r.get("aggregate_name") == "median"}
print("%s|%s|%s|%s" % (sys.argv[1], sys.argv[2], b["BM_geometry"], b["BM_record"]))
PY
    for threads in 1 2; do
      p1="./peltrix d1/atm.ccc d1/lono.ccc d1/lato.ccc d1/dao.ccc d1/betao.ccc out card.$card"
      pn="./peltrix dn/atm.ccc d1/lono.ccc d1/lato.ccc d1/dao.ccc d1/betao.ccc out card.$card"
      time_pair "$card" "$threads" "$p1" "$pn"
    done
  done
  time_pair "cdo remapbil" 1 "cdo -s -P 1 remapbil,ocean.grid atm1.nc out" "cdo -s -P 1 remapbil,ocean.grid atmn.nc out"
  time_pair "cdo remapnn" 1 "cdo -s -P 1 remapnn,ocean.grid atm1.nc out" "cdo -s -P 1 remapnn,ocean.grid atmn.nc out"
done

mkdir -p "$root/docs"
$py - "$root/docs/scale.png" <<'EOF'
import sys
rows = [line.rstrip("\n").split("|") for line in open("results")]
res = {}
for name, points, label, threads, t1, tn, n, rss in rows:
    t1, tn, n = float(t1), float(tn), int(n)
    per = (tn - t1) / (n - 1) * 1000.0
    setup = t1 * 1000.0 - per
    res[(name, label, threads)] = dict(points=int(points), per=per, setup=setup, bpp=int(rss) * 1024.0 / int(points))
names = list(dict.fromkeys(r[0] for r in rows))
geometry = {}
for line in open("geometry"):
    name, card, make, record = line.rstrip("\n").split("|")
    geometry[(name, card)] = (float(make), float(record))

def cell(name, label, threads):
    r = res.get((name, label, threads))
    return r

print()
print("| grids | points | method | ms/record T=1 | T=2 | T=2/T=1 | / cdo | geometry ms | geometry / record | run set-up ms | run set-up / record | bytes/point |")
print("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
nan = float("nan")
for name in names:
    for label, peer in (("tile", "cdo remapnn"), ("bilin", "cdo remapbil"), ("con", "cdo remapbil")):
        a, b, c = cell(name, label, "1"), cell(name, label, "2"), cell(name, peer, "1")
        if a is None:
            continue
        make = geometry.get((name, label), (nan, nan))[0]
        print("| %s | %d | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f | %.0f |" % (
            name, a["points"], label, a["per"], b["per"] if b else nan, (b["per"] / a["per"]) if b else nan,
            a["per"] / c["per"] if c else nan, make, make / a["per"], a["setup"], a["setup"] / a["per"], a["bpp"]))
    for peer in ("cdo remapbil", "cdo remapnn"):
        c = cell(name, peer, "1")
        if c:
            print("| %s | %d | %s | %.2f | | | | | | %.1f | %.1f | %.0f |" % (
                name, c["points"], peer, c["per"], c["setup"], c["setup"] / c["per"], c["bpp"]))
print()
print("engine alone (no file reading or writing), ms: geometry / one record")
for (name, card), (make, record) in geometry.items():
    print("  %-9s %-6s %8.2f %8.2f" % (name, card, make, record))
print()
if "1/2 deg" in names:
    for name in names[names.index("1/2 deg") + 1:]:
        for label in ("tile", "bilin", "con"):
            a, z = cell("1/2 deg", label, "1"), cell(name, label, "1")
            if a and z:
                print("cost per point, %s, %s / 1/2 deg: %.2f" % (
                    label, name, (z["per"] / z["points"]) / (a["per"] / a["points"])))
if "1/4 deg" in names and "1/4 deg tripolar" in names:
    for label in ("tile", "bilin", "con"):
        a, z = cell("1/4 deg", label, "1"), cell("1/4 deg tripolar", label, "1")
        if a and z:
            print("cost per ocean point, %s, 1/4 deg tripolar / 1/4 deg: %.2f" % (
                label, (z["per"] / (1442 * 1021)) / (a["per"] / (1441 * 668))))

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
fig, ax = plt.subplots(figsize=(7, 4.5))
for label, threads, style in (("tile", "1", "o-"), ("bilin", "1", "s-"), ("bilin", "2", "s--"), ("con", "1", "^-"),
                              ("cdo remapbil", "1", "x:"), ("cdo remapnn", "1", "+:")):
    pts = [(res[(n, label, threads)]["points"], res[(n, label, threads)]["per"]) for n in names
           if (n, label, threads) in res and "tripolar" not in n]
    if pts:
        line, = ax.loglog([p for p, _ in pts], [t for _, t in pts], style,
                          label=label + (" (2 threads)" if threads == "2" else ""))
        # The tripolar pair: the same marker, unjoined and filled black.
        for n in names:
            if "tripolar" in n and (n, label, threads) in res:
                ax.loglog([res[(n, label, threads)]["points"]], [res[(n, label, threads)]["per"]], style[0],
                          color=line.get_color(), markeredgecolor="k")
ax.set_xlabel("points (ocean points + extended atmosphere nodes)")
ax.set_ylabel("milliseconds per record")
ax.set_title("Time per record against grid size (black-edged: the tripolar ocean)")
ax.grid(True, which="both", alpha=0.3)
ax.legend()
fig.tight_layout()
fig.savefig(sys.argv[1], dpi=110)
print("plot:", sys.argv[1])
EOF
