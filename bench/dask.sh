#!/usr/bin/env bash
# The command `peltrix-py remap` on a job of 24 quarter-degree steps in one
# process and on a local Dask cluster of 1 and of 2 worker processes, with the
# cluster's start-up apart, so that "cluster - start-up <= one process" can be
# read off.
#
# Writes the job once with mksample (a 1281 x 640 Gaussian atmosphere, 24
# records at density 1, 157 MB, onto a 1441 x 668 ocean of 962 588 points),
# then times, RUNS rounds, each round one run of every line in turn (so
# that a change of load on the machine falls on all of them alike):
#
#   - the whole command (`python3 -m peltrix remap atm.ccc -o out.ccc
#     --ocean lono.ccc lato.ccc dao.ccc betao.ccc`, bilinear, blocks of 8
#     records), in one process, with `--workers 1` and with `--workers 2`;
#   - the start-up of such a cluster alone: in a process that has imported
#     the package, the command's own cluster (`cli._client`: importing Dask's
#     distributed scheduler, starting the scheduler and the workers, ready
#     to run; then closing it all), with nothing run on it.
#
# Prints the medians (seconds, wall clock) and each cluster's time less its
# start-up against the one process.  Every output is compared with the
# first, byte for byte.
#
#   bench/dask.sh [RUNS]       (default 5)
#
# Manual; never run in CI.  Needs about 700 MB of disk.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${CI:-}" = true ]; then
  echo "dask.sh is a manual benchmark; not run in CI" >&2
  exit 0
fi
runs=${1:-5}

. bench/tools.sh python3

work=$(mktemp -d /tmp/peltrix-dask.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "writing the job (1281x640 onto 1441x668, 24 records) ..." >&2
"$bin/tools/mksample" --atmos 1281x640 --ocean 1441x668 --records 24 --npack 1 "$work" >/dev/null
rm -f "$work/card"

cat >"$work/startup.py" <<'EOF'
"""The command's cluster of N workers started, ready, and closed: seconds."""
import argparse
import sys
import time

from peltrix import cli


def main():
    n = int(sys.argv[1])
    t = time.perf_counter()
    with cli._client(argparse.Namespace(workers=n, scheduler=None)) as client:
        client.run(lambda: None)  # every worker answers
    print(time.perf_counter() - t)


if __name__ == "__main__":
    main()
EOF

cd "$work"
PYTHONPATH="$bin/python${PYTHONPATH:+:$PYTHONPATH}" "$py" - "$runs" <<'EOF'
import filecmp
import os
import statistics
import subprocess
import sys
import time

runs = int(sys.argv[1])
remap = [sys.executable, "-m", "peltrix", "remap", "atm.ccc", "--ocean", "lono.ccc", "lato.ccc", "dao.ccc",
         "betao.ccc", "-o"]
lines = {
    "one process": lambda: remap + ["out0.ccc"],
    "--workers 1": lambda: remap + ["out1.ccc", "--workers", "1"],
    "--workers 2": lambda: remap + ["out2.ccc", "--workers", "2"],
    "start-up, 1 worker": lambda: [sys.executable, "startup.py", "1"],
    "start-up, 2 workers": lambda: [sys.executable, "startup.py", "2"],
}
times = {name: [] for name in lines}
load = [os.getloadavg()[0]]
for r in range(runs):
    for name, command in lines.items():
        print(f"  round {r + 1}/{runs}: {name}", file=sys.stderr)
        t = time.perf_counter()
        done = subprocess.run(command(), capture_output=True, text=True)
        wall = time.perf_counter() - t
        if done.returncode != 0:
            sys.exit(f"{name} failed ({done.returncode}): {done.stderr}")
        times[name].append(float(done.stdout) if name.startswith("start-up") else wall)
        for out in ("out1.ccc", "out2.ccc"):
            if os.path.exists(out):
                if not filecmp.cmp("out0.ccc", out, shallow=False):
                    sys.exit(f"{out} differs from the output of one process")
                os.remove(out)
    load.append(os.getloadavg()[0])

med = {name: statistics.median(t) for name, t in times.items()}
print(f"24 quarter-degree steps (1281 x 640 onto 1441 x 668, bilinear, blocks of 8); wall seconds, "
      f"median of {runs} (load average {min(load):.1f} to {max(load):.1f} on {os.cpu_count()} processors)")
for name, t in times.items():
    print(f"  {name:<22} {med[name]:7.2f}   ({', '.join(f'{v:.2f}' for v in t)})")
one = med["one process"]
for n in (1, 2):
    rest = med[f"--workers {n}"] - med[f"start-up, {n} worker{'s' if n > 1 else ''}"]
    verdict = "within" if rest <= one else "over by %.2f s" % (rest - one)
    print(f"  {n} worker{'s' if n > 1 else ' '}: cluster - start-up {rest:5.2f} against one process {one:5.2f}: {verdict}")
EOF
