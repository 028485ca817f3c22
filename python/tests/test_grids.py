"""Atmosphere grids given by their coordinates, and ocean grids as models
write them: rotated or folded rows, the points of an unstructured grid."""

import shutil

import netCDF4
import numpy as np
import pytest
import xarray as xr

import peltrix
from conftest import OCEAN_FILES, bits, mksample, run_program

# Two regular atmosphere grids in the engine's layout (rows south to north,
# columns eastwards from the meridian nearest east of 0, the first repeated
# at the end): 19 rows with the poles, a meridian at 0; 18 rows between the
# poles, meridians at 3, 15, ...
GRIDS = {
    "poles": (np.linspace(-90.0, 90.0, 19), np.arange(31) * 12.0),
    "offset": (np.linspace(-85.0, 85.0, 18), 3.0 + np.arange(31) * 12.0),
}


def _field(grid, records=2):
    lat, lon = GRIDS[grid]
    y, x = np.radians(lat)[:, None], np.radians(lon)[None, :]
    values = np.stack([250.0 + 30.0 * np.cos(y) + (5.0 + k) * np.sin(x) * np.cos(y) + 2.0 * np.sin(3 * x)
                       for k in range(records)])
    return xr.DataArray(values, dims=("time", "lat", "lon"), coords={"lat": lat, "lon": lon}, name="tas",
                        attrs={"units": "K"})


def _from_minus_180(f):
    body = f.isel(lon=slice(0, -1))
    k = int(np.argmax(body["lon"].values >= 180.0))
    body = body.roll(lon=-k, roll_coords=True)
    return body.assign_coords(lon=np.where(body["lon"] >= 180.0, body["lon"] - 360.0, body["lon"]))


LAYOUTS = {
    "north to south": lambda f: f.isel(lat=slice(None, None, -1)),
    "no repeat column": lambda f: f.isel(lon=slice(0, -1)),
    "from -180": _from_minus_180,
    "westwards": lambda f: f.isel(lon=slice(None, None, -1)),
    "westwards from 180, north to south, single precision":
        lambda f: (_from_minus_180(f).isel(lon=slice(None, None, -1), lat=slice(None, None, -1))
                   .assign_coords(lat=lambda d: d["lat"].astype(np.float32),
                                  lon=lambda d: d["lon"].astype(np.float32))),
}


@pytest.mark.parametrize("layout", list(LAYOUTS))
@pytest.mark.parametrize("grid", list(GRIDS))
def test_any_layout_of_a_regular_grid_gives_the_bits_of_the_engines(ocean, grid, layout):
    canonical = _field(grid)
    given = LAYOUTS[layout](canonical)
    for options in ({"conserve": True}, {"method": "tile"}):
        remapper = peltrix.Remapper(ocean, **options)
        want = remapper(canonical)
        got = remapper(given)
        assert got.dims == ("time", "y", "x") and got.attrs == {"units": "K"}
        np.testing.assert_array_equal(bits(got.values), bits(want.values))


def test_a_regular_grid_goes_to_dask_workers_whole(ocean):
    """The geometry a worker receives carries the atmosphere's latitudes and
    first longitude: made there, it gives the same bits."""
    import pickle

    from peltrix.remap import _AtmosLayout

    field = _field("offset")
    remapper = peltrix.Remapper(ocean, conserve=True)
    layout = _AtmosLayout(field)
    geometry, _ = remapper.geometry(*layout.grid())
    again = pickle.loads(pickle.dumps(geometry))
    assert again.lon0 == 3.0 and np.array_equal(again.atmos_lat, GRIDS["offset"][0])
    records = np.ascontiguousarray(layout.fields(field.values))
    got = again.build()
    out = np.empty((2,) + geometry.ocean_shape)
    got.remap(records, out)
    np.testing.assert_array_equal(bits(out), bits(remapper(field).values))


@pytest.mark.parametrize("grid", list(GRIDS))
def test_a_regular_grid_is_placed_where_its_coordinates_say(ocean, grid):
    """The tile method gives each ocean point the value of its nearest node:
    a field holding its own latitude, or longitude, comes back as those of
    the node nearest to each point."""
    lat, lon = GRIDS[grid]
    olat, olon = ocean["lat"].values, ocean["lon"].values
    field = xr.DataArray(np.stack([np.broadcast_to(lat[:, None], (lat.size, lon.size)),
                                   np.broadcast_to(lon[None, :], (lat.size, lon.size))]),
                         dims=("k", "lat", "lon"), coords={"lat": lat, "lon": lon})
    got = peltrix.Remapper(ocean, method="tile")(field).values
    sea = ocean["mask"].values == 1
    # The nearest row, and the nearest column (longitudes taken from the first
    # meridian on), where no two are nearly as near.
    dy = np.abs(olat[..., None] - lat)
    east = np.mod(olon - lon[0], 360.0)[..., None] - (lon - lon[0])
    dx = np.abs(east)
    clear = sea & (np.sort(dy, axis=-1)[..., 1] - dy.min(axis=-1) > 1e-6) \
        & (np.sort(dx, axis=-1)[..., 1] - dx.min(axis=-1) > 1e-6)
    assert clear.sum() > 0.75 * sea.sum()
    want_lat = lat[np.argmin(dy, axis=-1)]
    near = np.argmin(dx, axis=-1)
    want_lon = np.where(near == lon.size - 1, lon[0], lon[near])
    np.testing.assert_array_equal(got[0][clear], want_lat[clear])
    np.testing.assert_array_equal(got[1][clear], want_lon[clear])


def test_grids_whose_rows_do_not_run_east_are_remapped_as_given(ocean, atm):
    """Every point placed on its own: the grid's points along one dimension
    in the grid's order give its bits, a repeat column's points copies of
    their first column's; in any order (transposed, shuffled), the tile
    method gives each point the same bits.  (The land fill of the bilinear
    method takes a node's ocean weight from the last point nearest to it, as
    the program does: there the order of the points counts.)"""
    flat = ocean.stack(cell=("y", "x")).reset_index("cell", drop=True)
    order = np.random.default_rng(3).permutation(flat.sizes["cell"])
    nx = ocean.sizes["x"]
    for options in ({}, {"conserve": True, "lower": 200.0}, {"method": "tile"}):
        want = peltrix.Remapper(ocean, **options)(atm)
        points = peltrix.Remapper(flat, **options)(atm)
        assert points.dims == ("record", "cell") and points["lon"].dims == ("cell",)
        np.testing.assert_array_equal(bits(points.values), bits(want.values.reshape(points.shape)))
        assert np.array_equal(bits(points.values[:, nx - 1::nx]), bits(points.values[:, ::nx]))
    transposed = peltrix.Remapper(ocean.transpose("x", "y"), method="tile")(atm)
    assert transposed.dims == ("record", "x", "y")
    np.testing.assert_array_equal(bits(transposed.values), bits(want.values.transpose(0, 2, 1)))
    shuffled = peltrix.Remapper(flat.isel(cell=order), method="tile")(atm)
    np.testing.assert_array_equal(bits(shuffled.values), bits(points.values[:, order]))


KINDS = {"tripolar": "62x40", "rotated": "30x24", "unstructured": "500x1"}


@pytest.fixture(scope="module", params=list(KINDS))
def model_grid(request, tmp_path_factory):
    """The program's samples of the grids of ocean models: a tripolar grid
    (halo columns, a fold on the top row), a rotated box, points."""
    return request.param, mksample(tmp_path_factory.mktemp(request.param) / "s", atmos="33x16",
                                   ocean=KINDS[request.param], records=2, kind=request.param)


@pytest.mark.parametrize("case", [{}, {"method": "tile"}, {"wind": True},
                                  {"conserve": True, "lower": 200.0, "upper": 330.0}])
def test_the_grids_of_ocean_models_give_the_programs_bits(model_grid, tmp_path, case):
    """The grid as given to the engine, as the program gives it; a
    conserving run passes the check (its copies, the halo columns and the
    fold's, counted once)."""
    from peltrix import cli

    kind, folder = model_grid
    ocean = peltrix.open_ocean(*(folder / n for n in OCEAN_FILES))
    if case.get("wind") and kind == "unstructured":
        return  # refused (see test_bad_input_is_refused)
    remapper = peltrix.Remapper(ocean, **case)
    for name in ("atm.ccc",) + OCEAN_FILES:
        shutil.copy(folder / name, tmp_path / name)
    status, listing = run_program(tmp_path, remapper.card)
    assert status == 0, listing
    peltrix.to_records(remapper(peltrix.open_records(folder / "atm.ccc")["ST"]), tmp_path / "py.ccc", density=None)
    assert (tmp_path / "py.ccc").read_bytes() == (tmp_path / "out.ccc").read_bytes()
    if case.get("conserve"):
        files = [str(tmp_path / n) for n in ("atm.ccc", "out.ccc", *OCEAN_FILES)]
        assert cli.main(["check", *files[:2], "--ocean", *files[2:], "--conserve", "--lower", "200",
                         "--upper", "330"]) == 0


def _points_file(ocean, path):
    """The grid as an unstructured grid's file: its points along one
    dimension, coordinates in radians, areas over depth levels."""
    lon, lat = ocean["lon"].values.ravel(), ocean["lat"].values.ravel()
    n = lon.size
    with netCDF4.Dataset(path, "w") as nc:
        nc.createDimension("nz", 2)
        nc.createDimension("nod2", n)
        for name, values, std in (("lon", np.radians(lon), "longitude"), ("lat", np.radians(lat), "latitude")):
            v = nc.createVariable(name, "f8", ("nod2",))
            v.standard_name, v.units = std, "radian"
            v[:] = values
        nc.createVariable("cell_area", "f8", ("nz", "nod2"))[:] = np.stack([ocean["area"].values.ravel()] * 2)
        nc.createVariable("mask", "f8", ("nod2",))[:] = ocean["mask"].values.ravel()


def test_an_unstructured_grid_from_file_to_file(ocean, atm, tmp_path):
    """open_ocean reads points along one dimension; the remapped field keeps
    that dimension and the points' coordinates, and goes through netCDF,
    records and the command."""
    from peltrix import cli

    _points_file(ocean, tmp_path / "points.nc")
    grid = peltrix.open_ocean(tmp_path / "points.nc")
    assert grid["mask"].dims == ("nod2",)
    np.testing.assert_allclose(grid["lon"].values, ocean["lon"].values.ravel(), rtol=0, atol=1e-12)
    remapper = peltrix.Remapper(grid, method="tile")
    out = remapper(atm)
    assert out.dims == ("record", "nod2") and out["lat"].dims == ("nod2",) and out.attrs == atm.attrs
    want = peltrix.Remapper(ocean, method="tile")(atm)
    np.testing.assert_array_equal(bits(out.values), bits(want.values.reshape(out.shape)))

    peltrix.to_records(out, tmp_path / "out.ccc", density=1)
    back = peltrix.open_records(tmp_path / "out.ccc", ocean=grid)["ST"]
    assert back.dims == ("record", "nod2")
    np.testing.assert_array_equal(bits(back.values), bits(out.values))
    peltrix.to_netcdf(out, tmp_path / "out.nc", ocean=grid)
    nc = peltrix.open_netcdf(tmp_path / "out.nc")
    assert nc["ST"].dims == ("record", "nod2") and nc["mask"].dims == ("nod2",)
    sea = grid["mask"].values > 0
    np.testing.assert_array_equal(nc["ST"].values[:, sea], out.values[:, sea])
    assert np.all(np.isnan(nc["ST"].values[:, ~sea]))

    # The commands: a regular atmosphere in netCDF, one record without a
    # time, onto the points, conserving; its check and its map.
    field = _field("offset").isel(time=0, lat=slice(None, None, -1), lon=slice(0, -1))
    field.to_dataset().to_netcdf(tmp_path / "tas.nc")
    files = [str(tmp_path / n) for n in ("tas.nc", "tas_points.nc")]
    ocean_args = ["--ocean", str(tmp_path / "points.nc"), "--conserve"]
    assert cli.main(["remap", files[0], "-o", files[1], *ocean_args]) == 0
    got = peltrix.open_netcdf(files[1])["tas"]
    assert got.dims == ("nod2",)
    direct = peltrix.Remapper(grid, conserve=True)(field)
    np.testing.assert_array_equal(bits(got.values[sea]), bits(direct.values[sea]))
    assert cli.main(["check", *files, *ocean_args]) == 0
    assert cli.main(["plot", files[1], "-o", str(tmp_path / "map.png")]) == 0
