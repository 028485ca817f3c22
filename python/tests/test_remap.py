"""The Remapper against the program, on grids as given, and its refusals."""

import os
import shutil
import signal
import time

import numpy as np
import pytest
import xarray as xr

import peltrix
from peltrix import records
from conftest import OCEAN_FILES, bits, run_program

CASES = {
    "bilinear": {},
    "conserve": {"conserve": True},
    "wind": {"wind": True},
    "tile": {"method": "tile"},
    "conserve and limits": {"conserve": True, "lower": 200.0, "upper": 330.0},
    "upper limit": {"upper": 320.0},
}


@pytest.mark.parametrize("case", list(CASES))
def test_the_programs_bits_for_every_method(sample, tmp_path, atm, ocean, case):
    """The program run with the Remapper's own control card."""
    for name in ("atm.ccc",) + OCEAN_FILES:
        shutil.copy(sample / name, tmp_path / name)
    remapper = peltrix.Remapper(ocean, **CASES[case])
    status, listing = run_program(tmp_path, remapper.card)
    assert status == 0, listing
    out = remapper(atm)
    assert out.dims == ("record", "y", "x") and out.shape == (3, 20, 37)
    assert out.attrs["npack"].tolist() == [-1, 2, 4]
    np.testing.assert_array_equal(out["lon"].values, ocean["lon"].values)
    peltrix.to_records(out, tmp_path / "py.ccc", density=None)
    assert (tmp_path / "py.ccc").read_bytes() == (tmp_path / "out.ccc").read_bytes()


@pytest.mark.parametrize("case", ["bilinear", "conserve", "wind"])
def test_tiny_values_give_the_programs_bits(sample, tmp_path, atm, ocean, case):
    """A field a little above the smallest normal number, stored whole: many
    products of the interpolation are subnormal, and the program makes them
    zero.  The package remaps with the program's own floating-point settings,
    so its bits are the program's."""
    for name in OCEAN_FILES:
        shutil.copy(sample / name, tmp_path / name)
    tiny = atm.isel(record=[0]) * 1.0e-310  # 2.4e-308 .. 3.1e-308
    assert np.all(np.abs(tiny.values) > np.finfo(np.float64).tiny)
    peltrix.to_records(tiny, tmp_path / "atm.ccc", density=1)
    remapper = peltrix.Remapper(ocean, **CASES[case])
    status, listing = run_program(tmp_path, remapper.card)
    assert status == 0, listing
    out = remapper(peltrix.open_records(tmp_path / "atm.ccc")["ST"])
    peltrix.to_records(out, tmp_path / "py.ccc", density=None)
    assert (tmp_path / "py.ccc").read_bytes() == (tmp_path / "out.ccc").read_bytes()


@pytest.mark.parametrize("case", ["bilinear", "conserve and limits"])
def test_coasts_and_the_seam_give_the_programs_bits(coast_sample, tmp_path, case):
    """Empty corners, empty nodes and points of the seam: the program, the
    Remapper and the Remapper on Dask threads give the same bits."""
    for name in ("atm.ccc",) + OCEAN_FILES:
        shutil.copy(coast_sample / name, tmp_path / name)
    ocean = peltrix.open_ocean(*(tmp_path / n for n in OCEAN_FILES))
    atm = peltrix.open_records(tmp_path / "atm.ccc")["ST"]
    remapper = peltrix.Remapper(ocean, **CASES[case])
    status, listing = run_program(tmp_path, remapper.card)
    assert status == 0, listing
    out = remapper(atm)
    peltrix.to_records(out, tmp_path / "py.ccc", density=None)
    assert (tmp_path / "py.ccc").read_bytes() == (tmp_path / "out.ccc").read_bytes()
    lazy = remapper(atm.chunk({"record": 1})).compute(scheduler="threads", num_workers=2)
    np.testing.assert_array_equal(bits(lazy.values), bits(out.values))


def _minus180(ocean, repeat):
    """The ocean grid with its columns from -180 to 180: without the repeat
    column, or with one of its own at the east end."""
    body = ocean.isel(x=slice(0, -1))
    lon = body["lon"].values
    k = int(np.argmax(lon[0] >= 180.0))
    turned = body.roll(x=-k, roll_coords=True)
    turned = turned.assign_coords(lon=(("y", "x"), np.where(turned["lon"].values >= 180.0,
                                                           turned["lon"].values - 360.0, turned["lon"].values)))
    if repeat:
        first = turned.isel(x=[0])
        first = first.assign_coords(lon=first["lon"] + 360.0)
        turned = xr.concat([turned, first], dim="x")
    return turned, k


def _integral_grid(ocean):
    """A grid of whole longitudes 0 .. 359 and a repeat column at 360: every
    longitude survives the turn to -180 .. 180 and back exactly."""
    ny, nx = ocean["mask"].shape
    lon = np.broadcast_to(np.arange(nx, dtype=float) * (360.0 / (nx - 1)), (ny, nx)).copy()
    grid = ocean.assign_coords(lon=(("y", "x"), lon))
    for key in ("area", "mask"):
        grid[key][:, -1] = grid[key][:, 0]
    return grid


@pytest.mark.parametrize("repeat", [False, True])
def test_a_grid_from_minus_180_gives_the_same_bits(ocean, atm, repeat):
    native = _integral_grid(xr.concat([ocean.isel(x=slice(0, 36)), ocean.isel(x=[0])], dim="x"))
    given, k = _minus180(native, repeat)
    options = {"conserve": True, "lower": 200.0, "upper": 330.0}
    want = peltrix.Remapper(native, **options)(atm).values[..., :-1]
    got = peltrix.Remapper(given, **options)(atm).values
    want = np.roll(want, -k, axis=-1)
    if repeat:
        want = np.concatenate([want, want[..., :1]], axis=-1)
    np.testing.assert_array_equal(bits(got), bits(want))


def test_atmosphere_from_the_north_without_repeat_column(ocean, atm):
    want = peltrix.Remapper(ocean)(atm)
    turned = atm.isel(lon=slice(0, -1)).roll(lon=16, roll_coords=True)
    turned = turned.assign_coords(lon=np.where(turned["lon"] >= 180, turned["lon"] - 360, turned["lon"]))
    turned = turned.isel(lat=slice(None, None, -1))
    got = peltrix.Remapper(ocean)(turned)
    np.testing.assert_array_equal(bits(got.values), bits(want.values))


def test_beyond_the_programs_capacity(ocean):
    """A 1025 x 400 atmosphere (an extended layout of 412452 nodes, over the
    program's 297606 and its 384 rows) on the sample ocean: a constant field
    comes back as that constant times the ocean weight, with conservation."""
    lat, lon = peltrix._core.gaussian_grid(1025, 400)
    field = xr.DataArray(np.full((1, 400, 1025), 287.5), dims=("record", "lat", "lon"),
                         coords={"lat": lat, "lon": lon})
    out = peltrix.Remapper(ocean, conserve=True)(field)
    mask = ocean["mask"].values
    sea = (mask > 0) & (ocean["lat"].values < 80)
    np.testing.assert_allclose(out.values[0][sea], 287.5 * mask[sea], rtol=1e-13)


@pytest.mark.parametrize("make, message", [
    (lambda o, a: peltrix.Remapper(o, method="nearest"), "unknown method"),
    (lambda o, a: peltrix.Remapper(o, method="tile", conserve=True), "tile method takes no"),
    (lambda o, a: peltrix.Remapper(o, method="tile", upper=300.0), "tile method takes no"),
    (lambda o, a: peltrix.Remapper(o, conserve=True, wind=True), "exclude each other"),
    (lambda o, a: peltrix.Remapper(o, lower="200"), "lower must be a number"),
    (lambda o, a: peltrix.Remapper(o, upper=10**400), "upper must be a finite number"),
    (lambda o, a: peltrix.Remapper(o)(xr.DataArray(np.zeros((262144, 3)), dims=("lat", "lon"))),
     "a Gaussian grid of 262144 latitudes is beyond any in use"),
    (lambda o, a: peltrix.Remapper(o.drop_vars("mask").assign(mask=(("y", "x1"), o["mask"].values[:, 1:]))),
     "one shape"),
    # Without coordinates, a Gaussian grid.
    (lambda o, a: peltrix.Remapper(o)(a.isel(lat=slice(1, None)).drop_vars(["lat", "lon"])),
     "15 latitudes: a Gaussian grid has an even number"),
    (lambda o, a: peltrix.Remapper(o)(a.transpose("record", "lon", "lat")), "last two dimensions"),
    (lambda o, a: peltrix.Remapper(o)(a.isel(record=0, lat=0)), r"dimensions \(\.\.\., 'lat', 'lon'\)"),
    (lambda o, a: peltrix.Remapper(o)(a.assign_coords(lat=np.where(a.lat > 20, 10.0, a.lat))),
     r"latitudes are not strictly monotone: row 10 \(10\) after row 9 \(16\.3559\), where they run south to north"),
    (lambda o, a: peltrix.Remapper(o)(a.assign_coords(lat=a["lat"] * 2)), r"latitude at row 0 is -1\d\d\.\d+, not one within -90 \.\. 90"),
    (lambda o, a: peltrix.Remapper(o)(a.assign_coords(lon=np.where(a.lon == 22.5, 23.0, a.lon))),
     r"longitudes are not evenly spaced round the globe: the step from column 1 \(11\.25\) to column 2 \(23\) "
     r"is 11\.75 degrees, where 32 meridians and a repeat column are 11\.25 degrees apart"),
    (lambda o, a: peltrix.Remapper(o)(a.isel(lon=slice(0, -2))), r"step from column 0 \(0\) to column 1 "
                                                                 r"\(11\.25\) is 11\.25 degrees, where 31 "
                                                                 r"meridians are 11\.6129 degrees apart"),
    (lambda o, a: peltrix.Remapper(o.isel(y=[4]), wind=True), "wind needs a grid of rows and columns: the ocean "
                                                               "weight of a velocity point is made from its east and "
                                                               "north neighbours"),
    (lambda o, a: peltrix.Remapper(o.stack(p=("y", "x")).reset_index("p", drop=True), wind=True),
     r"points of an unstructured grid \('p',\)"),
    (lambda o, a: peltrix.Remapper(o)(a.astype(str)), "must be numbers"),
    (lambda o, a: peltrix.Remapper(o, lower=260.0)(a), r"record 1: the atmosphere value 2\d\d\.\d+ .*below the "
                                                       r"lower limit 260"),
    (lambda o, a: peltrix.Remapper(o, lower=200.0, upper=330)(a.where(a.record < 2, 400.0)),
     r"ST, record 3: the atmosphere value 400.0 at the ocean node lat -70.8346, lon 348.75 is outside the limits "
     r"200.0 \.\. 330"),
    # Lazily, the record counted over the whole array, not its block.
    (lambda o, a: peltrix.Remapper(o, lower=200.0, upper=330)(a.chunk({"record": 1}).where(a.record < 2, 400.0))
     .compute(), "ST, record 3: the atmosphere value 400.0 at the ocean node lat -70.8346"),
    (lambda o, a: peltrix.Remapper(o)(a.where(a.lat < 0, np.inf)),
     "ST, record 1: the value inf at lat 5.45204, lon 0 is not a finite number: it made the remapping raise an "
     "invalid operation"),
    # Where a value lies on a grid of given latitudes and a first meridian at 5.625.
    (lambda o, a: peltrix.Remapper(o)(a.assign_coords(lat=np.linspace(-75.0, 75.0, 16), lon=a.lon + 5.625)
                                      .where(lambda d: (d.lat != 5.0) | (d.lon != 16.875), np.inf)),
     "ST, record 1: the value inf at lat 5, lon 16.875 is not a finite number"),
    (lambda o, a: peltrix.Remapper(o.assign_coords(lon=o["lon"].where(o.y != 3))), "lon is missing at y=3, x=0"),
    (lambda o, a: peltrix.Remapper(o.drop_vars("mask")), "no 'mask'"),
])
def test_bad_input_is_refused(ocean, atm, make, message):
    with pytest.raises(ValueError, match=message):
        make(ocean, atm)


def _alarm(seconds):
    """SIGALRM after `seconds`, its handler raising TimeoutError as a stop
    signal's would raise its own exception."""
    def ring(signum, frame):
        raise TimeoutError("stopped")

    old = signal.signal(signal.SIGALRM, ring)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    return old


def _many_records(ocean):
    fields = np.zeros((200000, 16, 33))
    engine = peltrix.Remapper(ocean).geometry(33, 16)[0].build()
    return lambda: engine.remap(fields, np.empty((fields.shape[0],) + engine_shape(engine)))


def engine_shape(engine):
    return (engine.nlato, engine.nlono)


def _read_many(tmp_path):
    peltrix.to_records(xr.DataArray(np.ones((1, 1, 2)), dims=("record", "lat", "lon")), tmp_path / "r.ccc",
                       name="R")
    lab = records.scan(tmp_path / "r.ccc")[0]
    n = 4_000_000
    starts, out = np.full(n, lab.start), np.empty((n, 2))
    return lambda: peltrix._core.read_records(str(tmp_path / "r.ccc"), starts, out, False)


@pytest.mark.parametrize("call", ["latitudes", "geometry", "remap", "read"])
def test_long_calls_into_the_extension_can_be_interrupted(ocean, tmp_path, call):
    """A stop signal's handler runs within a tenth of a second or so of the
    signal, whatever the call is doing: working out the latitudes of a large
    grid (4094 rows, not in the table of usual grids: seconds), a geometry
    on it, remapping or reading many records."""
    work = {
        "latitudes": lambda: peltrix._core.gaussian_grid(3, 4094),
        "geometry": peltrix.Remapper(ocean).geometry(17, 4094)[0].build,
        "remap": _many_records(ocean),
        "read": _read_many(tmp_path),
    }[call]
    old = _alarm(0.2)
    start = time.monotonic()
    try:
        with pytest.raises(TimeoutError):
            work()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    assert time.monotonic() - start < 0.6
