"""The linear methods as weights: the sparse matrix and the ESMF and SCRIP
weight files, applied by scipy, cdo and ncremap, give the Remapper's
values."""

import shutil
import subprocess
import sys

import numpy as np
import pytest
import xarray as xr

import peltrix
from conftest import OCEAN_FILES

METHODS = {"bilinear": {}, "wind": {"wind": True}, "tile": {"method": "tile"}}
ORDERS = {
    "records": lambda da: da,
    "north to south, no repeat column": lambda da: da.isel(lat=slice(None, None, -1), lon=slice(0, -1)),
}


@pytest.fixture(scope="module")
def coast(coast_sample):
    ocean = peltrix.open_ocean(*(coast_sample / n for n in OCEAN_FILES))
    atm = peltrix.open_records(coast_sample / "atm.ccc")["ST"]
    return ocean, atm


def assert_close_at_ocean(got, want, mask):
    sea = np.broadcast_to(mask != 0, want.shape)
    assert np.all(np.abs(got[sea] - want[sea]) <= 1e-13 * np.abs(want[sea]))


@pytest.mark.parametrize("order", list(ORDERS))
@pytest.mark.parametrize("method", list(METHODS))
def test_the_matrix_gives_the_remappers_values(coast, method, order):
    """Empty corners, the seam and lakes included (coast_sample)."""
    ocean, atm = coast
    field = ORDERS[order](atm)
    remap = peltrix.Remapper(ocean, **METHODS[method])
    w = remap.weights(field)
    assert w.shape == (ocean["lon"].size, field.shape[-1] * field.shape[-2])
    want = remap(field).values
    for k in range(field.shape[0]):
        got = (w @ field.values[k].ravel()).reshape(want.shape[1:])
        # Every point, land (0, or a velocity point's weight) included.
        assert_close_at_ocean(got, want[k], np.ones_like(got))
    assert np.array_equal(w.indptr, remap.weights(field).indptr)


@pytest.mark.parametrize("options, message", [
    ({"conserve": True}, "the conservation and the limits are not linear in the field"),
    ({"upper": 330.0}, "the conservation and the limits are not linear in the field"),
])
def test_methods_without_weights_are_refused(coast, options, message):
    ocean, atm = coast
    with pytest.raises(ValueError, match=message):
        peltrix.Remapper(ocean, **options).weights(atm)


def command(cwd, *args):
    proc = subprocess.run([sys.executable, "-m", "peltrix", *map(str, args)], cwd=cwd, capture_output=True, text=True)
    return proc.returncode, proc.stdout + proc.stderr


@pytest.fixture(scope="module")
def files(coast_sample, tmp_path_factory):
    """The sample's field as cdo writes Gaussian fields (north to south, no
    repeat column), the output's grid for cdo, and both weight files."""
    d = tmp_path_factory.mktemp("weights")
    for name in ("atm.ccc",) + OCEAN_FILES:
        shutil.copy(coast_sample / name, d / name)
    ocean = ["--ocean", *OCEAN_FILES]
    atm = peltrix.open_records(d / "atm.ccc")
    ORDERS["north to south, no repeat column"](atm).to_netcdf(d / "atm.nc")
    for args in (["remap", "atm.ccc", "-o", "out.ccc", *ocean, "--density", "1"],
                 ["convert", "out.ccc", "grid.nc", *ocean],
                 ["weights", "atm.nc", "-o", "map_esmf.nc", *ocean],
                 ["weights", "atm.nc", "-o", "map_scrip.nc", "--format", "scrip", *ocean]):
        status, text = command(d, *args)
        assert status == 0, text
    return d


def reference(d):
    ocean = peltrix.open_ocean(*(d / n for n in OCEAN_FILES))
    return ocean, peltrix.Remapper(ocean)(xr.open_dataset(d / "atm.nc")["ST"]).values


@pytest.mark.parametrize("fmt, rows, cols, values, size", [
    ("esmf", "row", "col", "S", "n_s"),
    ("scrip", "dst_address", "src_address", "remap_matrix", "num_links"),
])
def test_weight_files_applied_by_scipy(files, fmt, rows, cols, values, size):
    import netCDF4
    import scipy.sparse as sp

    ocean, want = reference(files)
    with netCDF4.Dataset(files / f"map_{fmt}.nc") as nc:
        r, c, s = nc[rows][:], nc[cols][:], np.asarray(nc[values][:]).reshape(-1)
        assert nc.dimensions[size].size == s.size and r.min() >= 1 and c.min() >= 1
        na = nc.dimensions["n_a" if fmt == "esmf" else "src_grid_size"].size
        nb = nc.dimensions["n_b" if fmt == "esmf" else "dst_grid_size"].size
        assert nc.conventions == ("NCAR-CSM" if fmt == "esmf" else "SCRIP")
        assert nc.normalization == "none"
    w = sp.csr_matrix((s, (r - 1, c - 1)), shape=(nb, na))
    field = xr.open_dataset(files / "atm.nc")["ST"].values
    got = np.stack([(w @ f.ravel()).reshape(want.shape[1:]) for f in field])
    assert_close_at_ocean(got, want, ocean["mask"].values)


@pytest.mark.parametrize("tool", ["cdo", "ncremap"])
def test_weight_files_applied_by_cdo_and_ncremap(files, tool):
    if shutil.which(tool) is None:
        pytest.skip(f"{tool} is not installed")
    if tool == "cdo":
        args = ["cdo", "-s", "remap,grid.nc,map_scrip.nc", "atm.nc", f"{tool}.nc"]
    else:
        args = ["ncremap", "-m", "map_esmf.nc", "atm.nc", f"{tool}.nc"]
    proc = subprocess.run(args, cwd=files, capture_output=True, text=True)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    ocean, want = reference(files)
    got = xr.open_dataset(files / f"{tool}.nc")["ST"].values.reshape(want.shape)
    assert_close_at_ocean(got, want, ocean["mask"].values)
