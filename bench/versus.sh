#!/usr/bin/env bash
# This build's speed against another build's, for telling whether a change
# made a method slower.  Two builds timed one after the other drift apart
# on a shared machine by more than the few percent a change costs, so the
# runs of the two alternate (old, new, then new, old, ...) and each figure
# is a median over the rounds.  The inputs:
#
#   - those of compare.sh: a 769 x 384 atmosphere onto a 721 x 412 ocean,
#     100 records at packing densities 1 and 4;
#   - the quarter-degree pairs of scale.sh: 1281 x 640 onto a regular
#     1441 x 668 ocean and onto a tripolar 1442 x 1021 ocean, 16 records at
#     density 1, and 1 record for the set-up.
#
# The methods " TILE", "BILIN", "BILIN" " WIND" and "BILIN" "  CON" with
# both limits, one thread.  Prints, per input and method, the
# milliseconds per record of a whole run (its time over its records) for
# each build, their ratio, and whether the outputs are byte-identical; for
# the quarter-degree pairs also the set-up (a run of one record) and the
# time a record costs beyond it, (t(16) - t(1)) / 15.
#
#   bench/versus.sh OLD_PELTRIX [ROUNDS]      (default 11 rounds)
#   PAIRS="compare" bench/versus.sh OLD       (only the inputs of compare.sh;
#                                              "quarter" only the others)
#
# NEW is the release build of this tree.  Manual; never run in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${CI:-}" = true ]; then
  echo "versus.sh is a manual benchmark; not run in CI" >&2
  exit 0
fi
old=$(readlink -f "${1:?usage: bench/versus.sh OLD_PELTRIX [ROUNDS]}")
rounds=${2:-11}
pairs=${PAIRS:-compare quarter}

. bench/tools.sh python3

work=$(mktemp -d /tmp/peltrix-versus.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$old" "$work/old"
cp "$bin/src/peltrix" "$work/new"
cd "$work"

sets=()
for p in $pairs; do
  case $p in
    compare)
      for npack in 1 4; do
        "$bin/tools/mksample" --wind-names --atmos 769x384 --ocean 721x412 --records 100 --npack $npack "c$npack" \
          >/dev/null
        sets+=("half degree, density $npack|c$npack|100|")
      done
      ;;
    quarter)
      for kind in regular tripolar; do
        oce=1441x668
        [ $kind = tripolar ] && oce=1442x1021
        "$bin/tools/mksample" --wind-names --atmos 1281x640 --ocean $oce --kind $kind --records 16 --npack 1 \
          "q$kind" >/dev/null
        "$bin/tools/mksample" --wind-names --atmos 1281x640 --ocean $oce --kind $kind --records 1 --npack 1 \
          "q${kind}1" >/dev/null
        sets+=("quarter degree, $kind|q$kind|16|q${kind}1")
      done
      ;;
    *)
      echo "versus.sh: PAIRS takes compare and quarter, not $p" >&2
      exit 2
      ;;
  esac
done
sync

printf '%s\n' "${sets[@]}" >sets
PELTRIX_THREADS=1 PELTRIX_MAX_POINTS=20000000 "$py" - "$rounds" <<'EOF'
import hashlib, os, statistics as st, subprocess, sys, time
rounds = int(sys.argv[1])
cards = [("TILE", "                TILE"), ("BILIN", "               BILIN"),
         ("WIND", "               BILIN      WIND"),
         ("CON GT LT", "               BILIN       CON   GT     200.0   LT     330.0")]

def run(build, d, card):
    """Seconds of one whole run of `build` on the inputs in d, and its output's digest."""
    if os.path.exists("out"):
        os.remove("out")
    with open("card", "w") as f:
        f.write(card + "\n")
    t0 = time.perf_counter()
    subprocess.run(["./" + build, d + "/atm.ccc", d + "/lono.ccc", d + "/lato.ccc", d + "/dao.ccc",
                    d + "/betao.ccc", "out", "card"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t = time.perf_counter() - t0
    with open("out", "rb") as f:
        return t, hashlib.md5(f.read()).hexdigest()

def medians(d, card):
    """Median seconds of old and new over the rounds, runs alternating; whether the outputs agree."""
    times = {"old": [], "new": []}
    digests = {"old": set(), "new": set()}
    for r in range(rounds):
        for b in (("old", "new") if r % 2 == 0 else ("new", "old")):
            t, h = run(b, d, card)
            times[b].append(t)
            digests[b].add(h)
    return st.median(times["old"]), st.median(times["new"]), digests["old"] == digests["new"]

print("%-30s %-10s %9s %9s %7s %6s %11s %11s" %
      ("inputs", "method", "old ms/r", "new ms/r", "ratio", "bits", "set-up", "per record"))
for line in open("sets"):
    name, d, n, d1 = line.rstrip("\n").split("|")
    n = int(n)
    for method, card in cards:
        o, w, same = medians(d, card)
        extra = ""
        if d1:
            o1, w1, _ = medians(d1, card)
            extra = "%11.3f %11.3f" % (w1 / o1, ((w - w1) / (n - 1)) / ((o - o1) / (n - 1)))
        print("%-30s %-10s %9.2f %9.2f %7.3f %6s %s" %
              (name, method, o * 1000 / n, w * 1000 / n, w / o, "same" if same else "differ", extra), flush=True)
print()
print("ms/r: a whole run's time over its records, median of %d alternating rounds; ratio: new over old." % rounds)
print("set-up: new over old for a run of one record; per record: new over old for (t(N) - t(1)) / (N - 1).")
EOF
