"""Away from coasts, the bilinear method is plain bilinear interpolation: it
agrees with cdo's remapbil to rounding on every ocean point whose
atmosphere cell has no land near it and that lies strictly between the
atmosphere's outermost rows (poleward of them the method interpolates along
the outermost row, which cdo does not), on the grids of real ocean models
as on regular ones.  On every grid a constant field comes back as itself,
copies of points (halo columns, the fold) as their originals, and the
package gives the program's bits."""

import shutil
import subprocess

import numpy as np
import pytest
import xarray as xr

import peltrix
from conftest import OCEAN_FILES, bits, mksample, run_program

# A smooth field with structure in both directions.
FIELD = "tas=280+20*sin(clat(c)*0.0174532925)+5*cos(2*clon(c)*0.0174532925)*cos(clat(c)*0.0174532925)"

# A regular atmosphere of 5 degrees with rows on both poles, its first
# column on 180 W.
POLES = "gridtype = lonlat\nxsize = 72\nysize = 37\nxfirst = -180\nxinc = 5\nyfirst = -90\nyinc = 5\n"


def cdo(*args, cwd):
    if shutil.which("cdo") is None:
        pytest.skip("cdo is not installed")
    subprocess.run(["cdo", "-s", "-f", "nc", "-b", "F64", *args], cwd=cwd, check=True, capture_output=True)


def atmosphere(folder, grid, value=None):
    """The smooth field (or a constant) on a cdo grid: a name such as F32, or
    a grid description."""
    if "\n" in grid:
        (folder / "atm.grid").write_text(grid)
        grid = "atm.grid"
    expr = f"tas={value!r}+0*c" if value is not None else FIELD
    cdo("-setattribute,tas@units=K", "-setname,tas", f"-expr,{expr}", "-setname,c", f"-const,1,{grid}",
        "atm.nc", cwd=folder)
    return peltrix.open_netcdf(folder / "atm.nc")["tas"]


def ocean_of(folder, kind, size, all_ocean=False):
    ocean = peltrix.open_ocean(*(mksample(folder, ocean=size, records=1, kind=kind) / n for n in OCEAN_FILES))
    if all_ocean:
        ocean["mask"].values[...] = 1.0
    return ocean


def cdo_remapbil(folder, ocean):
    """cdo's remapbil of atm.nc onto the ocean's points: a curvilinear grid
    (2-D lon and lat), or an unstructured one for a grid of one row."""
    lon, lat = ocean["lon"].values, ocean["lat"].values
    dims = ("y", "x") if lon.shape[0] > 1 else ("cell",)
    shape = lon.shape if lon.shape[0] > 1 else (lon.size,)
    target = xr.Dataset({"mask": (dims, np.ones(shape), {"coordinates": "lon lat"})},
                        coords={"lon": (dims, lon.reshape(shape), {"units": "degrees_east",
                                                                   "standard_name": "longitude"}),
                                "lat": (dims, lat.reshape(shape), {"units": "degrees_north",
                                                                   "standard_name": "latitude"})})
    target.to_netcdf(folder / "target.nc")
    cdo("remapbil,target.nc", "atm.nc", "cdo.nc", cwd=folder)
    with xr.open_dataset(folder / "cdo.nc") as ds:
        return np.asarray(ds["tas"].values, np.float64).reshape(lon.shape)


def clear_of_land(ocean, field, reach=3):
    """Ocean points (weight 1) strictly between the atmosphere's outermost
    rows whose atmosphere cell is `reach` cells or more, round about, from
    any cell holding a land point: no node within two nodes of its corners
    is near land."""
    lon, lat, mask = (np.asarray(ocean[k].values).ravel() for k in ("lon", "lat", "mask"))
    lat_a = np.sort(np.asarray(field["lat"].values, np.float64))
    lon_a = np.asarray(field["lon"].values, np.float64)
    n = lon_a.size - (1 if abs(lon_a[-1] - lon_a[0] - 360.0) < 1e-9 else 0)
    i = np.floor(np.mod(lon - lon_a[0], 360.0) / (360.0 / n)).astype(int) % n
    j = np.clip(np.searchsorted(lat_a, lat) - 1, 0, lat_a.size - 2)
    land = np.zeros((lat_a.size - 1, n), bool)
    land[j[mask == 0], i[mask == 0]] = True
    near = land.copy()
    for d in range(1, reach + 1):
        for shifted in (np.roll(land, d, 1), np.roll(land, -d, 1)):
            near |= shifted
    rows = near.copy()
    for d in range(1, reach + 1):
        rows[d:] |= near[:-d]
        rows[:-d] |= near[d:]
    inside = (lat > lat_a[0]) & (lat < lat_a[-1])
    return ((mask == 1) & inside & ~rows[j, i]).reshape(ocean["mask"].shape)


# name: atmosphere grid, ocean kind and size, all ocean, the least share of
# the points compared.
AGREEMENT = {
    "F16 onto a two-degree ocean with continents": ("F16", "regular", "181x90", False, 0.3),
    "F32 onto a one-degree ocean with continents": ("F32", "regular", "361x168", False, 0.3),
    "F32 onto a tripolar ocean": ("F32", "tripolar", "242x150", False, 0.2),
    "F32 onto a rotated box": ("F32", "rotated", "121x81", False, 0.2),
    "F32 onto an unstructured ocean": ("F32", "unstructured", "30000x1", False, 0.2),
    "pole rows onto a two-degree ocean": (POLES, "regular", "181x90", False, 0.3),
    "pole rows onto a tripolar ocean": (POLES, "tripolar", "242x150", False, 0.2),
    "F96 onto an all-ocean two-degree grid": ("F96", "regular", "181x90", True, 0.9),
}


@pytest.mark.parametrize("case", list(AGREEMENT))
def test_bilinear_agrees_with_cdo_away_from_coasts(tmp_path, case):
    grid, kind, size, all_ocean, share = AGREEMENT[case]
    ocean = ocean_of(tmp_path / "s", kind, size, all_ocean)
    field = atmosphere(tmp_path, grid)
    theirs = cdo_remapbil(tmp_path, ocean)
    ours = np.asarray(peltrix.Remapper(ocean)(field).values)
    points = clear_of_land(ocean, field)
    assert points.sum() >= share * points.size, (case, points.sum())
    rel = np.abs(ours[points] - theirs[points]) / np.abs(theirs[points])
    assert rel.max() <= 1e-12, (case, rel.max(), np.argwhere(points)[np.argmax(rel)])


@pytest.mark.parametrize("first", [359.0, -2.0])
def test_nodes_whose_nearest_points_lie_across_the_seam_are_ocean(first):
    """An all-ocean grid four degrees apart from `first` (359: the point west
    of 0 is nearest to the repeat column at 360; -2: to the halo column west
    of 0), given as rows and as points, under a 128 x 64 field: the nodes on
    0 and on the last meridian have no point nearest to them but across the
    seam, and stay ocean: every point takes the plain bilinear value."""
    lat_a, lon_a = (np.asarray(a) for a in peltrix.gaussian.gaussian_grid(129, 64))
    f = 280 + 20 * np.sin(np.radians(lat_a))[:, None] + \
        5 * np.cos(2 * np.radians(lon_a))[None, :] * np.cos(np.radians(lat_a))[:, None]
    field = xr.DataArray(f[:, :-1], dims=("lat", "lon"), coords={"lat": lat_a, "lon": lon_a[:-1]})
    lon, lat = np.meshgrid(first + 4.0 * np.arange(90), np.arange(-60.0, 61.0, 4.0))
    i = np.floor(np.mod(lon, 360.0) / 2.8125).astype(int)
    p = np.mod(lon, 360.0) / 2.8125 - i
    j = np.searchsorted(lat_a, lat) - 1
    q = (lat - lat_a[j]) / (lat_a[j + 1] - lat_a[j])
    plain = (1 - p) * (1 - q) * f[j, i] + p * (1 - q) * f[j, i + 1] + (1 - p) * q * f[j + 1, i] + p * q * f[j + 1, i + 1]
    for dims, shape in ((("y", "x"), lon.shape), (("cell",), (lon.size,))):
        ocean = xr.Dataset({"area": (dims, np.ones(shape)), "mask": (dims, np.ones(shape))},
                           coords={"lon": (dims, lon.reshape(shape)), "lat": (dims, lat.reshape(shape))})
        ours = np.asarray(peltrix.Remapper(ocean)(field).values).reshape(lon.shape)
        np.testing.assert_allclose(ours, plain, rtol=1e-13, atol=0, err_msg=str(dims))


# name: ocean kind and size, atmosphere grid
GRIDS = {
    "regular": ("regular", "73x36", "F16"),
    "tripolar": ("tripolar", "122x60", "F16"),
    "rotated": ("rotated", "61x41", "F16"),
    "unstructured": ("unstructured", "3000x1", "F16"),
    "pole rows onto tripolar": ("tripolar", "122x60", POLES),
}
METHODS = {
    "bilinear": {},
    "conserve": {"conserve": True},
    "limits": {"lower": 250.0, "upper": 300.0},
    "conserve and limits": {"conserve": True, "lower": 250.0, "upper": 300.0},
}


@pytest.mark.parametrize("grid", list(GRIDS))
def test_a_constant_field_stays_constant(tmp_path, grid):
    """Every ocean point takes the constant times its weight, with and
    without conservation and limits; land takes 0."""
    kind, size, atmos = GRIDS[grid]
    ocean = ocean_of(tmp_path / "s", kind, size)
    field = atmosphere(tmp_path, atmos, value=287.25)
    mask = ocean["mask"].values
    assert 0 < mask.sum() < mask.size
    for method, options in METHODS.items():
        out = np.asarray(peltrix.Remapper(ocean, **options)(field).values)
        np.testing.assert_allclose(out, 287.25 * mask, rtol=1e-13, atol=0, err_msg=f"{grid}, {method}")


CARDS = {
    "bilinear": {},
    "conserve and limits": {"conserve": True, "lower": 200.0, "upper": 330.0},
    "wind": {"wind": True},
    "tile": {"method": "tile"},
}


@pytest.mark.parametrize("case", list(CARDS))
def test_the_tripolar_grid_gives_the_programs_bits_and_copies_its_points(tmp_path, case):
    """The program on the record files and the package give the same bits;
    halo columns and the folded half of the top row are their originals."""
    mksample(tmp_path, atmos="65x32", ocean="122x60", records=2, kind="tripolar")
    ocean = peltrix.open_ocean(*(tmp_path / n for n in OCEAN_FILES))
    remapper = peltrix.Remapper(ocean, **CARDS[case])
    status, listing = run_program(tmp_path, remapper.card)
    assert status == 0, listing
    out = remapper(peltrix.open_records(tmp_path / "atm.ccc")["ST"])
    peltrix.to_records(out, tmp_path / "py.ccc", density=None)
    assert (tmp_path / "py.ccc").read_bytes() == (tmp_path / "out.ccc").read_bytes()
    v = bits(out.values)
    np.testing.assert_array_equal(v[..., 0], v[..., -2])
    np.testing.assert_array_equal(v[..., -1], v[..., 1])
    np.testing.assert_array_equal(v[..., -1, :], v[..., -1, ::-1])
    assert np.unique(v[..., -1, 1:-1]).size > 10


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
