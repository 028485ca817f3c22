"""Shared fixtures: the built program and its sample writer (paths from the
environment CTest sets), small samples made once per session."""

import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

PROGRAM = os.environ.get("PELTRIX_BINARY")
TOOLS = os.environ.get("PELTRIX_TOOLS_DIR")

OCEAN_FILES = ("lono.ccc", "lato.ccc", "dao.ccc", "betao.ccc")


def need_program():
    if not PROGRAM or not os.path.exists(PROGRAM) or not TOOLS:
        pytest.skip("PELTRIX_BINARY and PELTRIX_TOOLS_DIR name the built program and tools")


def mksample(folder, atmos="33x16", ocean="37x20", records=3, npack=1, wind_names=True, kind="regular"):
    need_program()
    args = [os.path.join(TOOLS, "mksample"), "--atmos", atmos, "--ocean", ocean, "--records", str(records),
            "--npack", str(npack), "--kind", kind]
    if wind_names:
        args.append("--wind-names")
    subprocess.run(args + [str(folder)], check=True, capture_output=True)
    return Path(folder)


def run_program(folder, card, atm="atm.ccc", out="out.ccc"):
    """Runs the program in `folder` with `card`; its exit status and listing."""
    need_program()
    (Path(folder) / "card").write_text(card + "\n")
    proc = subprocess.run([PROGRAM, atm, *OCEAN_FILES, out, "card"], cwd=folder, capture_output=True, text=True)
    return proc.returncode, proc.stdout


@pytest.fixture(scope="session")
def sample(tmp_path_factory):
    """A small grid with land: a 33 x 16 atmosphere onto a 37 x 20 ocean, and
    an atmosphere file of three records at densities -1 (stored whole, the
    label's word negative), 2 and 4."""
    base = tmp_path_factory.mktemp("sample")
    parts = [mksample(base / f"d{p}", npack=p) for p in (-1, 2, 4)]
    folder = base / "mixed"
    folder.mkdir()
    for name in OCEAN_FILES:
        shutil.copy(parts[0] / name, folder / name)
    import peltrix.records as rec

    chunks = []
    for k, part in enumerate(parts):
        data = (part / "atm.ccc").read_bytes()
        lab = rec.scan(part / "atm.ccc")[k]
        start = lab.offset - 4 - 72
        chunks.append(data[start:lab.offset + lab.nbytes + 4])
    (folder / "atm.ccc").write_bytes(b"".join(chunks))
    return folder


@pytest.fixture(scope="session")
def coast_sample(tmp_path_factory):
    """Coasts and the seam: a 65 x 32 atmosphere onto a 2.5-degree ocean whose
    first column lies west of half the atmosphere's spacing (its points
    nearest to the halo column west of 0), with one-point lakes in the land:
    the bilinear method meets empty corners and the conservation empty
    nodes.  Two records stored whole."""
    import peltrix

    folder = mksample(tmp_path_factory.mktemp("coast") / "s", atmos="65x32", ocean="145x80", records=2)
    for name in ("lono.ccc", "betao.ccc"):
        data = peltrix.open_records(folder / name)
        var = data[list(data.data_vars)[0]]
        values = var.values.copy()
        if name == "lono.ccc":
            values -= 4.0
        else:
            j, i = np.meshgrid(np.arange(values.shape[1]), np.arange(values.shape[2]), indexing="ij")
            values[0][(i % 9 == 4) & (j % 7 == 3)] = 1.0
            values[..., -1] = values[..., 0]
        peltrix.to_records(var.copy(data=values), folder / name, density=1)
    return folder


@pytest.fixture(scope="session")
def ocean(sample):
    import peltrix

    return peltrix.open_ocean(*(sample / n for n in OCEAN_FILES))


@pytest.fixture(scope="session")
def atm(sample):
    import peltrix

    return peltrix.open_records(sample / "atm.ccc")["ST"]


def bits(a):
    return np.ascontiguousarray(a, np.float64).view(np.uint64)
