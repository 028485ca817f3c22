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

    status, text = peltrix(work, "convert", "py.ccc", "py.nc", "--ocean", *OCEAN_FILES)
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


@pytest.fixture
def grids(work, ocean):
    """The sample's ocean grid as netCDF files that other models write: one
    with coordinates of unusual names and no attributes, one with areas
    missing on land and no weight (areacello alone), one without areas."""
    import numpy as np
    import xarray as xr

    lon, lat = ocean["lon"].values, ocean["lat"].values
    area, mask = ocean["area"].values, ocean["mask"].values
    dims = ("y", "x")
    xr.Dataset({"glamt": (dims, lon), "gphit": (dims, lat),
                "area": (dims, area, {"standard_name": "cell_area"}),
                "tmask": (dims, mask)}).to_netcdf(work / "nolon.nc")
    xr.Dataset({"areacello": (dims, np.where(mask > 0, area, np.nan))},
               coords={"lon": (dims, lon, {"units": "degrees_east"}),
                       "lat": (dims, lat, {"units": "degrees_north"})}).to_netcdf(work / "areacello.nc")
    xr.Dataset({"sftof": (dims, mask * 100, {"standard_name": "sea_area_fraction", "units": "%"})},
               coords={"lon": (dims, lon, {"units": "degrees_east"}),
                       "lat": (dims, lat, {"units": "degrees_north"})}).to_netcdf(work / "noarea.nc")
    import peltrix as pkg

    st = pkg.open_records(work / "atm.ccc")["ST"].copy(deep=True)
    st.values[1, 9, 7] = np.inf
    pkg.to_records(st, work / "inf.ccc", density=1)
    st.values[1, 9, 7] = np.nan
    pkg.to_records(st, work / "nan.ccc", density=1)
    return work


@pytest.mark.parametrize("args, status, message", [
    (["--ocean", *OCEAN_FILES, "--lon-name", "nav_lon"], 2,
     "--lon-name: variable names are for one netCDF ocean file, not the four record files"),
    (["--ocean", "nolon.nc"], 2, "nolon.nc has no longitude (standard_name longitude or units degrees_east): "
                                 "name its variable with --lon-name"),
    (["--ocean", "nolon.nc", "--lon-name", "glamt"], 2, "has no latitude"),
    (["--ocean", "nolon.nc", "--lon-name", "glamt", "--lat-name", "gphit"], 0, ""),
    (["--ocean", "areacello.nc", "--mask-name", "wet"], 2,
     "no variable 'wet' for the ocean weight given by --mask-name; its variables are: areacello, lon, lat"),
    (["--ocean", "areacello.nc"], 0,
     "warning: areacello.nc has no ocean weight variable: the ocean is taken where the cell areas areacello are "
     "given (weight 1), land where they are missing (105 of 740 points)"),
    (["--ocean", "noarea.nc"], 2, "has no cell areas: the bilinear method weighs its land fill by them"),
    (["--ocean", "noarea.nc", "--method", "tile"], 0, ""),
    (["--ocean", "nolon.nc", "--lon-name", "glamt", "--lat-name", "gphit", "--area-name", "area",
      "--mask-name", "tmask", "--conserve"], 0, ""),
    (["--ocean", *OCEAN_FILES, "--lower", "250"], 2,
     r"atm.ccc: ST, record 1: the atmosphere value 24\d\.\d+ at the ocean node lat -?\d+\.?\d*, lon \d+\.?\d* is "
     r"below the lower limit 250"),
    (["--ocean", *OCEAN_FILES, "--input", "inf.ccc"], 2,
     r"inf.ccc: ST, record 2: the value inf at lat 16.3559, lon 78.75 is not a finite number: it made the "
     r"remapping raise an invalid operation"),
    (["--ocean", *OCEAN_FILES, "--lower", "100", "--input", "nan.ccc"], 2,
     "nan.ccc: ST, record 2: limits are not applied to a record with missing values (NaN)"),
])
def test_messages_say_what_to_do(grids, monkeypatch, capsys, args, status, message):
    """Each message names the file, the variable, the record and where the
    value lies, and the option that mends it."""
    import re

    from peltrix import cli

    monkeypatch.chdir(grids)
    source = "atm.ccc"
    if "--input" in args:
        k = args.index("--input")
        source, args = args[k + 1], args[:k] + args[k + 2:]
    got = cli.main(["remap", source, "-o", "out.nc", *args])
    err = capsys.readouterr().err
    assert got == status, err
    if message:
        assert re.search(message if "\\" in message else re.escape(message), err), err
    else:
        assert err == ""
    assert (grids / "out.nc").exists() == (status == 0)


def test_a_weight_from_missing_areas_gives_the_weights_result(grids, monkeypatch, ocean):
    """Areas missing on land make the weight 0 there and the area 0 (the
    land fill weighs nodes by the areas of all their points)."""
    import numpy as np

    from peltrix import cli
    import peltrix as pkg

    monkeypatch.chdir(grids)
    assert cli.main(["remap", "atm.ccc", "-o", "a.nc", "--ocean", "areacello.nc"]) == 0
    a = pkg.open_netcdf(grids / "a.nc")
    np.testing.assert_array_equal(a["mask"].values, ocean["mask"].values)
    dry = ocean.copy(deep=True)
    dry["area"].values[ocean["mask"].values == 0] = 0.0
    want = pkg.Remapper(dry)(pkg.open_records(grids / "atm.ccc")["ST"]).values
    sea = ocean["mask"].values > 0
    np.testing.assert_array_equal(a["ST"].values[:, sea], want[:, sea])
    # The plot takes the ocean file's names too, and colours ocean points only.
    assert cli.main(["plot", "a.nc", "-o", "a.png", "--ocean", "nolon.nc", "--lon-name", "glamt",
                     "--lat-name", "gphit"]) == 0


def test_plot_of_points_of_an_unstructured_grid(tmp_path):
    """Points along one dimension with their own lon and lat: a scatter."""
    import numpy as np
    import xarray as xr

    from peltrix import cli

    rng = np.random.default_rng(1)
    lon, lat = rng.uniform(0, 360, 500), np.degrees(np.arcsin(rng.uniform(-1, 1, 500)))
    values = 280 + 20 * np.cos(np.radians(lat))
    values[:50] = np.nan
    xr.Dataset({"tos": (("time", "ncells"), values[None], {"units": "K"})},
               coords={"lon": ("ncells", lon, {"units": "degrees_east"}),
                       "lat": ("ncells", lat, {"units": "degrees_north"})}).to_netcdf(tmp_path / "u.nc")
    assert cli.main(["plot", str(tmp_path / "u.nc"), "-o", str(tmp_path / "u.png")]) == 0
    assert (tmp_path / "u.png").read_bytes()[:4] == b"\x89PNG"
