"""The commands end to end, as a user runs them."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import OCEAN_FILES, mksample, run_program

CARD = "               BILIN       CON   GT     200.0   LT     330.0"
OPTIONS = ["--conserve", "--lower", "200", "--upper", "330"]


def peltrix(cwd, *args):
    proc = subprocess.run([sys.executable, "-m", "peltrix", *map(str, args)], cwd=cwd, capture_output=True,
                          text=True)
    return proc.returncode, proc.stdout + proc.stderr


@pytest.fixture
def work(sample, tmp_path):
    for name in ("atm.ccc",) + OCEAN_FILES:
        shutil.copy(sample / name, tmp_path / name)
    return tmp_path


def test_remap_check_convert_plot(work):
    status, listing = run_program(work, CARD)
    assert status == 0, listing
    status, text = peltrix(work, "remap", "atm.ccc", "-o", "py.ccc", "--ocean", *OCEAN_FILES, *OPTIONS)
    assert status == 0, text
    assert (work / "py.ccc").read_bytes() == (work / "out.ccc").read_bytes()
    assert text == ""  # no progress bar off a terminal

    status, text = peltrix(work, "remap", "atm.ccc", "-o", "one.ccc", "--ocean", *OCEAN_FILES, "--conserve",
                           "--density", "1")
    assert status == 0, text
    status, text = peltrix(work, "check", "atm.ccc", "one.ccc", "--ocean", *OCEAN_FILES, "--conserve")
    assert status == 0 and "every record within 1e-12" in text, text
    # A record whose amounts are off: the check fails.
    status, text = peltrix(work, "remap", "atm.ccc", "-o", "plain.ccc", "--ocean", *OCEAN_FILES, "--density", "1")
    status, text = peltrix(work, "check", "atm.ccc", "plain.ccc", "--ocean", *OCEAN_FILES, "--conserve")
    assert status == 1 and "OFF by more than 1e-12" in text, text

    status, text = peltrix(work, "convert", "py.ccc", "py.nc")
    assert status == 0, text
    status, text = peltrix(work, "convert", "py.nc", "back.ccc")
    assert status == 0, text
    assert (work / "back.ccc").read_bytes() == (work / "out.ccc").read_bytes()

    status, text = peltrix(work, "plot", "py.nc", "--record", 2, "--ocean", *OCEAN_FILES, "-o", "map.png")
    assert status == 0, text
    assert (work / "map.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_the_readme_sample_keeps_its_amounts_and_its_range(tmp_path):
    # Coasts, lakes and the seam of the README's sample: every node's amount
    # is kept, with and without limits, and no ocean value lies beyond the
    # record's range by more than 1% of it.
    folder = mksample(tmp_path / "s", atmos="129x64", ocean="361x168", records=12, npack=1, wind_names=False)
    for card, options in ((CARD, OPTIONS), ("               BILIN       CON", ["--conserve"])):
        status, listing = run_program(folder, card)
        assert status == 0, listing
        status, text = peltrix(folder, "check", "atm.ccc", "out.ccc", "--ocean", *OCEAN_FILES, *options)
        assert status == 0 and "every record within 1e-12" in text, text
        rows = [line.split() for line in text.splitlines()[1:] if line.split() and line.split()[0].isdigit()]
        assert len(rows) == 12
        for row in rows:
            amin, amax, omin, omax = map(float, row[2:6])
            slack = 0.01 * (amax - amin)
            assert amin - slack <= omin and omax <= amax + slack, row


def test_netcdf_output_and_a_folder_of_outputs(work):
    os.mkdir(work / "outs")
    shutil.copy(work / "atm.ccc", work / "atm2.ccc")
    status, text = peltrix(work, "remap", "atm.ccc", "atm2.ccc", "-o", "outs", "--ocean", *OCEAN_FILES)
    assert status == 0, text
    assert (work / "outs" / "atm.ccc").read_bytes() == (work / "outs" / "atm2.ccc").read_bytes()
    status, text = peltrix(work, "remap", "atm.ccc", "-o", "out.nc", "--ocean", *OCEAN_FILES)
    assert status == 0, text
    import peltrix as pkg

    nc = pkg.open_netcdf(work / "out.nc")
    assert nc["ST"].dims == ("record", "y", "x") and nc["lon"].attrs["units"] == "degrees_east"
    status, text = peltrix(work, "convert", "out.nc", "from_nc.ccc")
    assert (work / "from_nc.ccc").read_bytes() == (work / "outs" / "atm.ccc").read_bytes()


def test_two_workers_give_the_same_file(work):
    status, text = peltrix(work, "remap", "atm.ccc", "-o", "one.ccc", "--ocean", *OCEAN_FILES, *OPTIONS)
    assert status == 0, text
    status, text = peltrix(work, "remap", "atm.ccc", "-o", "two.ccc", "--ocean", *OCEAN_FILES, *OPTIONS,
                           "--workers", 2, "--chunk", 1)
    assert status == 0, text
    assert (work / "two.ccc").read_bytes() == (work / "one.ccc").read_bytes()
    assert sorted(os.listdir(work)) == sorted(["atm.ccc", *OCEAN_FILES, "one.ccc", "two.ccc"])


@pytest.mark.parametrize("args, message", [
    (["remap", "atm.ccc", "-o", "./atm.ccc"], "is the input"),
    (["remap", "atm.ccc", "-o", "lono.ccc"], "is the input"),
    (["remap", "atm.ccc", "-o", "out.ccc", "--lower", "290"], "record 1: the atmosphere value"),
    (["remap", "atm.ccc", "-o", "out.ccc", "--method", "tile", "--conserve"], "tile method takes no"),
    (["remap", "atm.ccc", "atm.ccc", "-o", "out.ccc"], "must be a folder"),
    (["remap", "missing.ccc", "-o", "out.ccc"], "No such file"),
])
def test_failed_runs_leave_no_output(work, args, message):
    before = {p: p.read_bytes() for p in work.iterdir()}
    status, text = peltrix(work, *args, "--ocean", *OCEAN_FILES)
    assert status == 2 and message in text, text
    assert {p: p.read_bytes() for p in work.iterdir()} == before
