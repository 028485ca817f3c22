"""Away from coasts, the bilinear method is plain bilinear interpolation: it
agrees with cdo's remapbil to rounding on every ocean point whose
atmosphere cell has no land near it and that lies between the atmosphere's
outermost rows (poleward of them the method interpolates along the
outermost row, which cdo does not)."""

import shutil
import subprocess

import numpy as np
import pytest
import xarray as xr

import peltrix
from conftest import OCEAN_FILES, mksample

# A smooth field with structure in both directions.
FIELD = "tas=280+20*sin(clat(c)*0.0174532925)+5*cos(2*clon(c)*0.0174532925)*cos(clat(c)*0.0174532925)"


def cdo(*args, cwd):
    if shutil.which("cdo") is None:
        pytest.skip("cdo is not installed")
    subprocess.run(["cdo", "-s", "-f", "nc", "-b", "F64", *args], cwd=cwd, check=True, capture_output=True)


def far_from_land(ocean, spacing, reach=3):
    """Ocean points (weight 1) with no land point within `reach` atmosphere
    spacings in longitude and latitude."""
    lon, lat, mask = (np.asarray(ocean[k].values) for k in ("lon", "lat", "mask"))
    land_lon, land_lat = lon[mask == 0], lat[mask == 0]
    keep = mask == 1
    for k in np.flatnonzero(keep):
        dlon = np.abs((land_lon - lon.flat[k] + 180.0) % 360.0 - 180.0)
        dlat = np.abs(land_lat - lat.flat[k])
        if np.any((dlon < reach * spacing) & (dlat < reach * spacing)):
            keep.flat[k] = False
    return keep


@pytest.mark.parametrize("grid, atmos, ocean_size", [
    ("F16 onto a two-degree ocean with continents", "F16", "181x90"),
    ("F32 onto a one-degree ocean with continents", "F32", "361x168"),
])
def test_bilinear_agrees_with_cdo_away_from_coasts(tmp_path, grid, atmos, ocean_size):
    folder = mksample(tmp_path / "s", atmos="33x16", ocean=ocean_size, records=1, npack=1, wind_names=False)
    ocean = peltrix.open_ocean(*(folder / n for n in OCEAN_FILES))
    cdo("-setattribute,tas@units=K", "-setname,tas", f"-expr,{FIELD}", "-setname,c", f"-const,1,{atmos}",
        "atm.nc", cwd=tmp_path)
    # The ocean's points as a curvilinear grid cdo remaps onto.
    target = xr.Dataset({"mask": (("y", "x"), ocean["mask"].values, {"coordinates": "lon lat"})},
                        coords={"lon": (("y", "x"), ocean["lon"].values, {"units": "degrees_east"}),
                                "lat": (("y", "x"), ocean["lat"].values, {"units": "degrees_north"})})
    target.to_netcdf(tmp_path / "target.nc")
    cdo("remapbil,target.nc", "atm.nc", "cdo.nc", cwd=tmp_path)

    field = peltrix.open_netcdf(tmp_path / "atm.nc")["tas"]
    ours = np.asarray(peltrix.Remapper(ocean)(field).values).reshape(ocean["mask"].shape)
    with xr.open_dataset(tmp_path / "cdo.nc") as ds:
        theirs = np.asarray(ds["tas"].values, np.float64).reshape(ocean["mask"].shape)

    lat_a = np.asarray(field["lat"].values)
    spacing = 360.0 / field.sizes["lon"]
    inside = (ocean["lat"].values >= lat_a.min()) & (ocean["lat"].values <= lat_a.max())
    points = far_from_land(ocean, spacing) & inside
    assert points.sum() > 0.3 * points.size, grid
    rel = np.abs(ours[points] - theirs[points]) / np.abs(theirs[points])
    assert rel.max() <= 1e-12, (grid, rel.max())


def test_the_sample_oceans_of_real_models_hold_their_copies(tmp_path):
    """The tripolar sample is written as global models write theirs: column 1
    repeats column nlono-1 and column nlono column 2, bit for bit, and on the
    top row (the fold) column i lies on column nlono+1-i; its two poles are
    on land.  The rotated box is centred where its pole puts it."""
    folder = mksample(tmp_path / "t", ocean="182x60", records=1, kind="tripolar")
    lon, lat, mask = (np.asarray(peltrix.open_ocean(*(folder / n for n in OCEAN_FILES))[k].values)
                      for k in ("lon", "lat", "mask"))
    for a in (lon, lat):
        np.testing.assert_array_equal(a[:, 0], a[:, -2])
        np.testing.assert_array_equal(a[:, -1], a[:, 1])
    top_lon, top_lat = lon[-1, 1:-1], lat[-1, 1:-1]
    np.testing.assert_allclose((top_lon - top_lon[::-1] + 180.0) % 360.0 - 180.0, 0.0, atol=1e-9)
    np.testing.assert_allclose(top_lat - top_lat[::-1], 0.0, atol=1e-9)
    assert lon.min() >= -280.0 and lon.max() <= 80.0 and lat.max() > 89.0
    # The cap's points nearest the poles (80 E and 100 W on 60 N) are land.
    for pole in (80.0, 260.0):
        dist = np.hypot((lon - pole + 180.0) % 360.0 - 180.0, lat - 60.0)
        assert mask.flat[np.argmin(dist)] == 0

    box = peltrix.open_ocean(*(mksample(tmp_path / "r", ocean="61x41", records=1, kind="rotated") / n
                               for n in OCEAN_FILES))
    np.testing.assert_allclose([box["lon"].values[20, 30], box["lat"].values[20, 30]], [10.0, 50.0], atol=1e-9)
