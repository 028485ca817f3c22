#!/usr/bin/env python3
"""The Python package against the program at the largest grids the program
takes: a 769 x 384 atmosphere, 100 records at density 1, onto a 721 x 412
ocean, by the bilinear method.

    bench/python_remap.py [BUILD_DIR]    (default build/release)

Writes the inputs once with BUILD_DIR/tools/mksample into BUILD_DIR/bench-python
and prints, in milliseconds per record (best of five):

- the program's whole runs by the bilinear and the tile method, and its run
  by the tile method onto one ocean row of 721 points, which is little but
  the reading of the records;
- open_records (reading every record) against that reading run;
- the engine alone on NumPy records (the C++ loop, no xarray), and the
  Remapper on DataArrays of 10 records (a stream of blocks, as Dask or the
  command makes it) and on one of all 100 records, against the program's
  remapping time, estimated as its bilinear run less its tile run (the same
  reading and writing) plus the engine's tile remapping;
- the command's pipeline (read, remap, pack, write) through a LocalCluster
  of 2 worker processes against one of 1 process, the clusters started
  beforehand.
"""

import functools
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else "build/release").resolve()
sys.path.insert(0, str(BUILD / "python"))

import numpy as np  # noqa: E402

import peltrix  # noqa: E402
from peltrix import cli  # noqa: E402

RECORDS = 100
OCEAN = ("lono.ccc", "lato.ccc", "dao.ccc", "betao.ccc")


def best(fn, repeat=5):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times) * 1000.0 / RECORDS


def inputs():
    big = BUILD / "bench-python" / "big"
    small = BUILD / "bench-python" / "small"
    mksample = str(BUILD / "tools" / "mksample")
    big.parent.mkdir(parents=True, exist_ok=True)
    if not (big / "atm.ccc").exists():
        subprocess.run([mksample, "--atmos", "769x384", "--ocean", "721x412", "--records", str(RECORDS),
                        "--npack", "1", str(big)], check=True)
    if not (small / "lono.ccc").exists():
        subprocess.run([mksample, "--atmos", "769x384", "--ocean", "721x1", "--records", "1", "--npack", "1",
                        str(small)], check=True)
    return big, small


def program(folder, card, atm):
    (folder / "card").write_text(card + "\n")
    with tempfile.TemporaryDirectory(dir=folder) as tmp:
        subprocess.run([str(BUILD / "src" / "peltrix"), str(atm), *OCEAN, os.path.join(tmp, "out.ccc"), "card"],
                       cwd=folder, check=True, stdout=subprocess.DEVNULL)


def pipeline(client, big, out):
    """What `remap atm.ccc -o OUT --ocean ... --chunk 10` does once the
    cluster runs."""
    source = functools.partial(peltrix.open_ocean, *(str(big / n) for n in OCEAN))
    remapper = peltrix.Remapper(source())
    remapper._ocean_source = source  # as the command's workers read it
    cli.remap_records(big / "atm.ccc", out, remapper, None, None, client, 10, cli.Progress(RECORDS, ""))


def main():
    big, small = inputs()
    atm = big / "atm.ccc"
    rows = []

    whole = best(lambda: program(big, "               BILIN", atm))
    whole_tile = best(lambda: program(big, "                TILE", atm))
    reading = best(lambda: program(small, "                TILE", atm))
    rows.append(("program, bilinear, whole run", whole, ""))
    rows.append(("program, tile, whole run", whole_tile, ""))
    rows.append(("program, tile onto 721 x 1 (reading)", reading, ""))

    opened = best(lambda: peltrix.open_records(atm))
    rows.append(("open_records", opened, f"{opened / reading:.2f} x the program's reading"))

    ds = peltrix.open_records(atm)
    ocean = peltrix.open_ocean(*(big / n for n in OCEAN))
    field = ds["ST"]
    records = np.ascontiguousarray(field.values)
    raw = {}
    for method in ("tile", "bilinear"):
        remapper = peltrix.Remapper(ocean, method=method)
        geometry, _ = remapper.geometry(769, 384)
        out = np.empty((RECORDS,) + geometry.ocean_shape)
        engine = geometry.build()
        raw[method] = best(lambda: engine.remap(records, out))
    # The program's remapping: its bilinear run less its tile run (the same
    # reading and writing), plus the engine's tile remapping.
    remap_program = whole - whole_tile + raw["tile"]
    rows.append(("program's remapping (estimated)", remap_program,
                 "bilinear run - tile run + the engine's tile remapping"))
    rows.append(("engine on NumPy records", raw["bilinear"],
                 f"{raw['bilinear'] / remap_program:.2f} x the program's remapping"))
    remapper = peltrix.Remapper(ocean)
    remapper(field.isel(record=[0]))  # the geometry, once

    def streaming():
        for k in range(0, RECORDS, 10):
            remapper(field.isel(record=slice(k, k + 10)))

    streamed = best(streaming)
    rows.append(("Remapper, DataArrays of 10 records", streamed,
                 f"{streamed / remap_program:.2f} x the program's remapping"))
    wrapped = best(lambda: remapper(field))
    rows.append(("Remapper, one DataArray of 100 records", wrapped,
                 f"{wrapped / remap_program:.2f} x the program's remapping (its output memory new)"))
    result = remapper(field)
    with tempfile.TemporaryDirectory(dir=big) as tmp:
        writing = best(lambda: peltrix.to_records(result, os.path.join(tmp, "out.ccc")))
    rows.append(("to_records, density 1", writing, ""))

    from distributed import Client, LocalCluster

    cluster_times = {}
    for n in (1, 2):
        with LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=None) as c, \
                Client(c) as client:
            with tempfile.TemporaryDirectory(dir=big) as tmp:
                pipeline(client, big, os.path.join(tmp, "warm.ccc"))
                cluster_times[n] = best(lambda: pipeline(client, big, os.path.join(tmp, "out.ccc")))
    rows.append(("command pipeline, LocalCluster of 1 process", cluster_times[1],
                 f"{cluster_times[1] / whole:.2f} x the program's whole run"))
    rows.append(("command pipeline, LocalCluster of 2 processes", cluster_times[2],
                 f"{cluster_times[2] / cluster_times[1]:.2f} x 1 process, "
                 f"{cluster_times[2] / whole:.2f} x the program's whole run"))

    print(f"{RECORDS} records, 769 x 384 onto 721 x 412, bilinear, density 1; ms per record, best of 5")
    for name, ms, note in rows:
        print(f"  {name:<48} {ms:8.3f}  {note}")


if __name__ == "__main__":
    main()
