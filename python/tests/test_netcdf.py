"""netCDF: CF files in and out, the same values bit for bit."""

import netCDF4
import numpy as np
import pytest

import peltrix
from conftest import bits


def test_fields_round_trip_with_cf_attributes(sample, tmp_path):
    ds = peltrix.open_records(sample / "atm.ccc")
    peltrix.to_netcdf(ds, tmp_path / "atm.nc")
    with netCDF4.Dataset(tmp_path / "atm.nc") as nc:
        assert nc.Conventions.startswith("CF-")
        assert nc["lat"].units == "degrees_north" and nc["lon"].standard_name == "longitude"
        assert list(nc["ST"].npack) == [-1, 2, 4]
    back = peltrix.open_netcdf(tmp_path / "atm.nc")
    np.testing.assert_array_equal(bits(back["ST"].values), bits(ds["ST"].values))
    peltrix.to_records(back["ST"], tmp_path / "again.ccc", density=None)
    assert (tmp_path / "again.ccc").read_bytes() == (sample / "atm.ccc").read_bytes()


def test_a_netcdf_file_from_elsewhere(sample, tmp_path, ocean):
    """Latitudes north to south, other names, a float32 axis: found by their
    CF attributes."""
    ds = peltrix.open_records(sample / "atm.ccc")
    st = ds["ST"]
    with netCDF4.Dataset(tmp_path / "other.nc", "w") as nc:
        nc.createDimension("time", 3)
        nc.createDimension("latitude", 16)
        nc.createDimension("longitude", 32)
        la = nc.createVariable("latitude", "f4", ("latitude",))
        la.units = "degrees_north"
        la[:] = st["lat"].values[::-1]
        lo = nc.createVariable("longitude", "f8", ("longitude",))
        lo.units = "degrees_east"
        lo[:] = st["lon"].values[:-1]
        t = nc.createVariable("tas", "f8", ("time", "latitude", "longitude"))
        t.units = "K"
        t[:] = st.values[:, ::-1, :-1]
    other = peltrix.open_netcdf(tmp_path / "other.nc")
    remapper = peltrix.Remapper(ocean)
    got = remapper(other["tas"])
    assert got.attrs["units"] == "K"
    np.testing.assert_array_equal(bits(got.values), bits(remapper(st).values))


def test_ocean_grid_from_netcdf(ocean, tmp_path):
    from peltrix.ocean import to_netcdf as ocean_to_netcdf

    holes = ocean.copy(deep=True)
    holes["mask"].values[2, 3] = np.nan
    holes["area"].values[4, 5] = np.nan
    ocean_to_netcdf(holes, tmp_path / "grid.nc")
    back = peltrix.open_ocean(tmp_path / "grid.nc")
    np.testing.assert_array_equal(back["lon"].values, ocean["lon"].values)
    assert back["mask"].values[2, 3] == 0 and back["area"].values[2, 3] == 0
    assert back["mask"].values[4, 5] == 0 and back["area"].values[4, 5] == 0
    holes["lat"].values[6, 7] = np.nan
    ocean_to_netcdf(holes, tmp_path / "bad.nc")
    with pytest.raises(ValueError, match="latitude is missing at y=6, x=7"):
        peltrix.open_ocean(tmp_path / "bad.nc")
