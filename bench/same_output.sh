#!/usr/bin/env bash
# Checks that a new build writes exactly what a reference build wrote: the
# same output file, byte for byte, the same listing, the same standard error
# and the same exit status, for every method, at several grid sizes and
# packing densities, and on data holding NaN, -0.0, subnormal, huge and
# infinite values, fractional and out-of-range ocean weights and zero areas.
#
#   bench/same_output.sh REFERENCE_PELTRIX [NEW_PELTRIX]
#
# Without NEW_PELTRIX the release preset is built and its program used.  The
# sample writer of the release build makes the inputs.  Manual; not run in CI.
set -euo pipefail
cd "$(dirname "$0")/.."

ref=$(readlink -f "${1:?usage: bench/same_output.sh REFERENCE_PELTRIX [NEW_PELTRIX]}")
if [ $# -ge 2 ]; then
  new=$(readlink -f "$2")
else
  cmake --preset release >/dev/null
  cmake --build --preset release >/dev/null
  new=$(readlink -f build/release/src/peltrix)
fi
mksample=$(readlink -f build/release/tools/mksample)
[ -x "$mksample" ] || { echo "build the release preset first (tools/mksample)" >&2; exit 2; }

work=$(mktemp -d /tmp/peltrix-same.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/ref" "$work/new"
cp "$ref" "$work/ref/peltrix"
cp "$new" "$work/new/peltrix"

# Rewrites chosen values of a record file in place.  Values of density 0 and
# 1 records are stored whole; packed records are left alone.
#   poke FILE RECORD INDEX=VALUE...   (record and index from 0; VALUE nan,
#   snan, -0, inf, -inf, sub, or a number)
poke() {
  python3 - "$@" <<'EOF'
import struct, sys
path, rec = sys.argv[1], int(sys.argv[2])
special = {"nan": 0x7ff8000000000123, "snan": 0x7ff0000000000001, "-0": 0x8000000000000000,
           "inf": 0x7ff0000000000000, "-inf": 0xfff0000000000000, "sub": 0x000000000000abcd}
with open(path, "r+b") as f:
    data = bytearray(f.read())
    pos, k = 0, 0
    while pos < len(data):
        (lab,) = struct.unpack_from("<i", data, pos)
        npack = struct.unpack_from("<q", data, pos + 4 + 56)[0]
        pos += 4 + lab + 4
        (n,) = struct.unpack_from("<i", data, pos)
        if k == rec and npack in (0, 1, -1):
            for item in sys.argv[3:]:
                i, v = item.split("=")
                i = int(i)
                word = special[v] if v in special else struct.unpack("<Q", struct.pack("<d", float(v)))[0]
                if 8 * i < n:
                    struct.pack_into("<Q", data, pos + 4 + 8 * i, word)
        pos += 4 + n + 4
        k += 1
    f.seek(0)
    f.write(data)
EOF
}

cards=(
  "                TILE"
  "               BILIN"
  "               BILIN      WIND"
  "               BILIN       CON"
  "               BILIN       CON   GT     200.0   LT     330.0"
  "               BILIN       CON   GT     250.0"
  "               BILIN       CON                   LT     290.0"
  "               BILIN             GT     200.0   LT     330.0"
)

runs=0
fails=0
compare() {  # DIR CARDTEXT TAG
  local dir=$1 card=$2 tag=$3
  printf '%s\n' "$card" >"$dir/card"
  local r n
  # The listing echoes the command line: both programs run as "peltrix"
  # with the same arguments.
  for who in ref new; do
    rm -f "$dir/out.ccc"
    set +e
    (cd "$dir" && PATH="$work/$who:$PATH" peltrix atm.ccc lono.ccc lato.ccc dao.ccc betao.ccc out.ccc card \
      >"list.$who" 2>"err.$who")
    echo $? >"$dir/rc.$who"
    set -e
    mv "$dir/out.ccc" "$dir/out.$who" 2>/dev/null || : >"$dir/out.$who"
  done
  runs=$((runs + 1))
  local what=""
  cmp -s "$dir/out.ref" "$dir/out.new" || what+=" output"
  cmp -s "$dir/list.ref" "$dir/list.new" || what+=" listing"
  cmp -s "$dir/err.ref" "$dir/err.new" || what+=" stderr"
  cmp -s "$dir/rc.ref" "$dir/rc.new" || what+=" status"
  if [ -n "$what" ]; then
    fails=$((fails + 1))
    echo "DIFFERENT ($what ) $tag [$card]"
  else
    echo "same (status $(cat "$dir/rc.ref"), $(stat -c %s "$dir/out.ref") bytes) $tag [${card:15}]"
  fi
}

# Sizes: the largest grids, the sample's grids, a small one and an odd one.
configs=(
  "769x384 721x412 4 1"
  "769x384 721x412 3 4"
  "129x64 361x168 6 0"
  "129x64 361x168 6 1"
  "129x64 361x168 6 2"
  "129x64 361x168 6 4"
  "33x16 145x60 4 1"
  "97x48 181x91 4 0"
  "97x48 181x91 4 3"
)

for cfg in "${configs[@]}"; do
  read -r atm oce nrec npack <<<"$cfg"
  tag="${atm}->${oce} density ${npack}"
  dir="$work/$atm-$oce-$npack"
  "$mksample" --wind-names --atmos "$atm" --ocean "$oce" --records "$nrec" --npack "$npack" "$dir" >/dev/null
  na=${atm%x*}
  for card in "${cards[@]}"; do compare "$dir" "$card" "$tag"; done

  if [ "$npack" -le 1 ]; then
    # Values the quick land fill must not mistake: NaN, -0.0, subnormal,
    # huge finite values and values of both signs, at land and ocean nodes
    # and in the polar rows.
    cp "$dir/atm.ccc" "$dir/clean.ccc"
    poke "$dir/atm.ccc" 1 5=nan 300=-0 301=-0 777=sub 1500=1e200 2000=-5.0 $((na * 3 + 7))=nan
    poke "$dir/atm.ccc" 2 0=-0 1=-0 2=-0 10=-0 $((na + 1))=-0
    poke "$dir/atm.ccc" 3 100=-1e-310 101=1e-310 102=-3.0 103=0
    for card in "${cards[@]}"; do compare "$dir" "$card" "$tag, special values"; done
    # Values that trap: infinity and a signalling NaN.
    cp "$dir/clean.ccc" "$dir/atm.ccc"
    poke "$dir/atm.ccc" 1 $((na * 5 + 11))=inf
    for card in "${cards[@]:1:2}"; do compare "$dir" "$card" "$tag, infinity"; done
    cp "$dir/clean.ccc" "$dir/atm.ccc"
    poke "$dir/atm.ccc" 0 $((na * 7 + 3))=snan
    compare "$dir" "${cards[1]}" "$tag, signalling NaN"
    # A file cut inside a data record: a read error, taken as its end.
    head -c $(($(stat -c %s "$dir/clean.ccc") * 5 / 8)) "$dir/clean.ccc" >"$dir/atm.ccc"
    for card in "${cards[@]:0:4}"; do compare "$dir" "$card" "$tag, cut short"; done
    cp "$dir/clean.ccc" "$dir/atm.ccc"
  fi

  # Ocean weights and areas off the usual: fractions, NaN, a weight above 1
  # (the quick land fill stands down), zero and negative areas.
  cp "$dir/betao.ccc" "$dir/betao.clean"
  cp "$dir/dao.ccc" "$dir/dao.clean"
  poke "$dir/betao.ccc" 0 3=0.5 40=0.25 41=0.75 500=0.5 1000=0.0 1001=0.5
  poke "$dir/dao.ccc" 0 7=0 8=0 9=0
  for card in "${cards[@]:1:4}"; do compare "$dir" "$card" "$tag, fractional weights"; done
  poke "$dir/betao.ccc" 0 600=2.0 601=nan
  poke "$dir/dao.ccc" 0 700=-1.0
  for card in "${cards[@]:1:4}"; do compare "$dir" "$card" "$tag, weights out of range"; done
  cp "$dir/betao.clean" "$dir/betao.ccc"
  cp "$dir/dao.clean" "$dir/dao.ccc"
done

echo "$runs runs compared, $fails different"
[ "$fails" -eq 0 ]
