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


def _mesh_file(ocean, path):
    """The grid as a global ocean model's mesh file: (t, z, y, x), float32
    coordinates without attributes, areas as two scale factors, tmask over
    depth (ocean at the surface only where the weight is 1)."""
    ny, nx = ocean["mask"].shape
    with netCDF4.Dataset(path, "w") as nc:
        for dim, size in (("t", 1), ("z", 3), ("y", ny), ("x", nx)):
            nc.createDimension(dim, size)
        nc.createVariable("nav_lon", "f8", ("y", "x"))[:] = ocean["lon"].values
        nc.createVariable("nav_lat", "f8", ("y", "x"))[:] = ocean["lat"].values
        nc.createVariable("glamt", "f8", ("t", "y", "x"))[:] = ocean["lon"].values[None]
        nc.createVariable("gphit", "f8", ("t", "y", "x"))[:] = ocean["lat"].values[None]
        nc.createVariable("e1t", "f8", ("t", "y", "x"))[:] = ocean["area"].values[None]
        nc.createVariable("e2t", "f8", ("t", "y", "x"))[:] = np.ones((1, ny, nx))
        tmask = np.zeros((1, 3, ny, nx), np.int8)
        tmask[0, 0] = ocean["mask"].values
        tmask[0, 1] = 1
        nc.createVariable("tmask", "i1", ("t", "z", "y", "x"))[:] = tmask


def _static_file(ocean, path):
    """The grid as a static file: nominal 1-D axes beside the 2-D
    coordinates of the points and of their corners, areacello, wet."""
    ny, nx = ocean["mask"].shape
    with netCDF4.Dataset(path, "w") as nc:
        for dim, size in (("yh", ny), ("xh", nx), ("yq", ny + 1), ("xq", nx + 1)):
            nc.createDimension(dim, size)
        for name, dims, values, units in (
                ("xh", ("xh",), ocean["lon"].values[0], "degrees_east"),
                ("yh", ("yh",), ocean["lat"].values[:, 0], "degrees_north"),
                ("geolon_c", ("yq", "xq"), np.zeros((ny + 1, nx + 1)), "degrees_east"),
                ("geolat_c", ("yq", "xq"), np.zeros((ny + 1, nx + 1)), "degrees_north"),
                ("geolon", ("yh", "xh"), ocean["lon"].values, "degrees_east"),
                ("geolat", ("yh", "xh"), ocean["lat"].values, "degrees_north"),
                ("areacello", ("yh", "xh"), ocean["area"].values, "m2"),
                ("wet", ("yh", "xh"), ocean["mask"].values, "none")):
            v = nc.createVariable(name, "f8", dims)
            v.units = units
            v[:] = values


@pytest.mark.parametrize("write, dims", [(_mesh_file, ("y", "x")), (_static_file, ("yh", "xh"))])
def test_grid_files_of_ocean_models(ocean, atm, tmp_path, write, dims):
    """A model's own grid file gives the grid of the record files, on the
    file's own dimensions, and the remapped field keeps them."""
    write(ocean, tmp_path / "grid.nc")
    grid = peltrix.open_ocean(tmp_path / "grid.nc")
    assert grid["mask"].dims == dims
    for key in ("lon", "lat", "area", "mask"):
        np.testing.assert_array_equal(grid[key].values, ocean[key].values, err_msg=key)
    got = peltrix.Remapper(grid)(atm)
    assert got.dims == atm.dims[:-2] + dims
    np.testing.assert_array_equal(bits(got.values), bits(peltrix.Remapper(ocean)(atm).values))


# ------------------------------------------------- files made by cdo

def cdo(*args, cwd):
    import shutil
    import subprocess

    if shutil.which("cdo") is None:
        pytest.skip("cdo is not installed")
    subprocess.run(["cdo", "-s", "-f", "nc", *args], cwd=cwd, check=True, capture_output=True)


FIELD = "tas=280+20*sin(clat(c)*0.0174532925)+0.01*clon(c)*clat(c)"


def _cdo_files(folder):
    """Gaussian F8 fields (32 x 16) as cdo writes them: rows north to south,
    no repeat column, float32; with a time axis, with none, inverted to run
    south to north, and on two pressure levels."""
    make = ["-setattribute,tas@units=K,tas@standard_name=air_temperature", "-setname,tas", f"-expr,{FIELD}",
            "-setname,c", "-const,1,F8"]
    cdo("-settaxis,2026-01-01,00:00,6hour", "-duplicate,3", *make, "ns.nc", cwd=folder)
    cdo(*make, "notime.nc", cwd=folder)
    cdo("invertlat", "ns.nc", "sn.nc", cwd=folder)
    (folder / "z.txt").write_text("zaxistype = pressure\nsize = 2\nlevels = 85000 50000\n")
    cdo("-settaxis,2026-01-01,00:00,1day", "-duplicate,2", "-setzaxis,z.txt", "-merge",
        "-setlevel,85000", *make[1:], "-setlevel,50000", "-setname,tas", "-const,220,F8", "levels.nc", cwd=folder)
    return folder


@pytest.fixture(scope="module")
def cdo_files(tmp_path_factory):
    return _cdo_files(tmp_path_factory.mktemp("cdo"))


@pytest.mark.parametrize("name", ["ns", "sn", "notime", "levels"])
def test_cdo_fields_keep_their_places_through_records(cdo_files, tmp_path, ocean, name):
    """netCDF -> records -> netCDF gives back the values at their latitudes
    and longitudes, the times and the levels; the records hold the rows
    south to north with the repeat column, and remap as the file does."""
    import xarray as xr

    from peltrix import cli, records

    original = xr.open_dataset(cdo_files / f"{name}.nc")
    assert cli.main(["convert", str(cdo_files / f"{name}.nc"), str(tmp_path / "f.ccc")]) == 0
    assert cli.main(["convert", str(tmp_path / "f.ccc"), str(tmp_path / "back.nc")]) == 0

    labels = records.scan(tmp_path / "f.ccc")
    assert {(lab.ni, lab.nj) for lab in labels} == {(33, 16)}
    inrec = peltrix.open_records(tmp_path / "f.ccc")["tas"]
    assert np.all(np.diff(inrec["lat"].values) > 0)
    np.testing.assert_array_equal(inrec.values[..., -1], inrec.values[..., 0])  # the repeat column
    want = original["tas"].sortby("lat")
    np.testing.assert_array_equal(inrec.values[..., :-1], want.values.reshape(inrec.shape[:-1] + (32,)))

    back = xr.open_dataset(tmp_path / "back.nc")
    np.testing.assert_allclose(back["lat"].values, want["lat"].values, rtol=0, atol=1e-10)
    np.testing.assert_array_equal(back["lon"].values, original["lon"].values)
    np.testing.assert_array_equal(back["tas"].values, want.values.astype(np.float64))
    if "time" in original.coords:
        np.testing.assert_array_equal(back["time"].values, original["time"].values)
        assert [lab.step for lab in labels][:2] in ([2026010100, 2026010106], [2026010100, 2026010100])
    else:
        assert back["tas"].dims == ("lat", "lon")
    if name == "levels":
        assert back["tas"].dims == ("time", "level", "lat", "lon")
        np.testing.assert_array_equal(back["level"].values, original["plev"].values)
        assert [lab.level for lab in labels] == [85000, 50000, 85000, 50000]

    # The converted records remap to the bits of the file itself.
    remapper = peltrix.Remapper(ocean)
    np.testing.assert_array_equal(bits(remapper(inrec).values),
                                  bits(remapper(peltrix.open_netcdf(cdo_files / f"{name}.nc")["tas"]).values
                                       .reshape(inrec.shape[:-2] + ocean["mask"].shape)))


@pytest.mark.parametrize("make, message", [
    (["-setname,tas", "-const,280,r36x18"], "not those of a Gaussian grid"),
    (["-setname,tas", "-const,280,F8", "-settaxis,2026-01-01,00:30,1hour"], "not on a whole hour"),
])
def test_fields_records_cannot_hold_are_refused(tmp_path, make, message, capsys):
    from peltrix import cli

    if "-settaxis" in make[-1]:
        make = [make[-1]] + make[:-1]
    cdo(*make, "in.nc", cwd=tmp_path)
    assert cli.main(["convert", str(tmp_path / "in.nc"), str(tmp_path / "out.ccc")]) == 2
    assert message in capsys.readouterr().err
    assert not (tmp_path / "out.ccc").exists()


def test_netcdf_output_as_the_field_writes_it(cdo_files, sample, tmp_path, ocean):
    """float32 in, float32 out; land missing under a _FillValue; the ocean
    weight beside the field; compressed; the history grows by a line; the
    field's attributes kept; record output unchanged."""
    from peltrix import cli

    ocean_args = ["--ocean", *(str(sample / n) for n in ("lono.ccc", "lato.ccc", "dao.ccc", "betao.ccc"))]
    nc, ccc = str(tmp_path / "out.nc"), str(tmp_path / "out.ccc")
    assert cli.main(["remap", str(cdo_files / "ns.nc"), "-o", nc, *ocean_args]) == 0
    with netCDF4.Dataset(nc) as f:
        tas = f["tas"]
        assert tas.dtype == np.float32 and tas.units == "K" and tas.standard_name == "air_temperature"
        assert tas.filters()["zlib"] and tas._FillValue == np.float32(1e20)
        history = f.history.splitlines()
        assert "peltrix-py remap" in history[0] and "cdo" in history[1]
        assert f["mask"].standard_name == "sea_area_fraction"
    out = netCDF4.Dataset(nc)
    try:
        values = out["tas"][:]
        land = ocean["mask"].values == 0
        assert np.all(values.mask[:, land]) and not np.any(values.mask[:, ~land])
        np.testing.assert_array_equal(out["mask"][:], ocean["mask"].values)
    finally:
        out.close()
    expected = peltrix.Remapper(ocean)(peltrix.open_netcdf(cdo_files / "ns.nc")["tas"])
    got = peltrix.open_netcdf(nc)["tas"]
    np.testing.assert_array_equal(got.values[:, ~land], expected.values[:, ~land].astype(np.float32))

    # The package writes a Remapper's output so too, given its ocean grid.
    peltrix.to_netcdf(expected, tmp_path / "api.nc", ocean=ocean)
    api = peltrix.open_netcdf(tmp_path / "api.nc")
    assert np.all(np.isnan(api["tas"].values[:, land])) and "mask" in api and "area" in api
    np.testing.assert_array_equal(api["tas"].values[:, ~land], expected.values[:, ~land])

    assert cli.main(["remap", str(cdo_files / "ns.nc"), "-o", ccc, *ocean_args]) == 0
    peltrix.to_records(expected, tmp_path / "direct.ccc")
    assert (tmp_path / "out.ccc").read_bytes() == (tmp_path / "direct.ccc").read_bytes()

    # And back: the netCDF output converted to records gives the record output.
    assert cli.main(["convert", nc, str(tmp_path / "again.ccc")]) == 0
    again = peltrix.open_records(tmp_path / "again.ccc", ocean=ocean)["tas"]
    np.testing.assert_array_equal(again.values, got.fillna(0).values.astype(np.float64))
    assert again.dims == ("time", "y", "x") and again["lon"].dims == ("y", "x")


def test_a_remapper_pickles(ocean, atm):
    import pickle

    remapper = peltrix.Remapper(ocean, conserve=True, lower=200.0)
    first = remapper(atm)
    copy = pickle.loads(pickle.dumps(remapper))
    np.testing.assert_array_equal(bits(copy(atm).values), bits(first.values))
