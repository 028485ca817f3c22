"""The remapping engine applied to xarray objects, eagerly or through Dask."""

from __future__ import annotations

import collections
import contextlib
import functools
import math
import threading
import warnings

import numpy as np
import xarray as xr

from . import _core
from ._util import helpers_wanted, numeric_values
from .gaussian import gaussian_coords

METHODS = ("bilinear", "tile")

# Tolerances for recognising coordinates read from files (single precision
# included): degrees.
_LAT_TOL = 1e-4
_LON_TOL = 1e-4


# ------------------------------------------------------------------ engines


class _Pool:
    """One geometry of this process, made the first time it is needed and
    shared by every thread, with the engines (workspaces on it) free for a
    thread to take: one per thread that needs one at the same time."""

    def __init__(self, geometry):
        self.geometry = geometry
        self._native = None
        self._making = threading.Lock()
        self._free = []
        self._lock = threading.Lock()

    def native(self):
        with self._making:
            if self._native is None:
                self._native = self.geometry.make()
                global _made
                with _POOLS_LOCK:
                    _made += 1
            return self._native

    @contextlib.contextmanager
    def engine(self):
        with self._lock:
            engine = self._free.pop() if self._free else None
        if engine is None:
            engine = _core.Engine(self.native())
        try:
            yield engine
        finally:
            with self._lock:
                self._free.append(engine)


# The geometries of this process, by the token of their description, the
# one used last at the end: a Dask worker makes each geometry once, whatever
# the number of tasks it runs; beyond _KEEP the one unused longest goes
# (a thread remapping on it keeps it until it is done).
_POOLS: collections.OrderedDict[str, _Pool] = collections.OrderedDict()
_POOLS_LOCK = threading.Lock()
_KEEP = 8
_made = 0


def _pool(geometry) -> _Pool:
    with _POOLS_LOCK:
        pool = _POOLS.get(geometry.token)
        if pool is None:
            pool = _POOLS[geometry.token] = _Pool(geometry)
            while len(_POOLS) > _KEEP:
                _POOLS.popitem(last=False)
        else:
            _POOLS.move_to_end(geometry.token)
        return pool


def engines_built() -> int:
    """How many geometries this process has made (for tests and benchmarks)."""
    with _POOLS_LOCK:
        return _made


class _Geometry:
    """What an engine is made from: the atmosphere grid (its size, its
    latitudes when they are not Gaussian, its first longitude), the ocean
    grid in the engine's layout and the method.  Small to pickle once per worker;
    the engine itself is made where it is used.

    A geometry whose ocean grid can be read again from its files (``source``:
    a picklable callable that gives the Remapper anew, as the command's
    ``--ocean`` files give it) is pickled without the ocean arrays: a worker
    process reads the files itself, which costs a fraction of receiving the
    arrays (a quarter-degree grid is 31 MB), and finds the same token or
    refuses the grid."""

    def __init__(self, token, atmos, lon, lat, area, mask, method, source=None):
        self.token = token
        self.nlona, self.nlata, self.atmos_lat, self.lon0 = atmos
        self.lon, self.lat, self.area, self.mask = lon, lat, area, mask
        self.method = method
        self.ocean_shape = lon.shape
        self.source = source
        self._lock = threading.Lock()

    def __getstate__(self):
        state = dict(self.__dict__)
        del state["_lock"]
        if self.source is not None:
            state.update(lon=None, lat=None, area=None, mask=None)
        return state

    def __setstate__(self, state):
        self.__dict__.update(state)
        self._lock = threading.Lock()

    def _arrays(self):
        with self._lock:
            if self.lon is None:
                again, _ = self.source().geometry(self.nlona, self.nlata, self.atmos_lat, self.lon0)
                if again.token != self.token:
                    raise ValueError("the ocean grid read again where the records are remapped is not the one "
                                     "read at the start (were its files changed during the run?)")
                self.lon, self.lat, self.area, self.mask = again.lon, again.lat, again.area, again.mask
            return self.lon, self.lat, self.area, self.mask

    def make(self):
        """The geometry itself, made anew."""
        m = self.method
        return _core.Geometry(self.nlona, self.nlata, *self._arrays(),
                              tiled=m["tiled"], conserve=m["conserve"], wind=m["wind"],
                              mmtype=m["mmtype"], rmin=m["rmin"], rmax=m["rmax"],
                              atmos_lat=self.atmos_lat, lon0=self.lon0)

    def build(self):
        """An engine of its own: the geometry made anew, with one workspace."""
        return _core.Engine(self.make())


def run_engine(geometry: _Geometry, fields: np.ndarray, out: np.ndarray, first: int = 0, name=None) -> None:
    """Remaps the records ``fields`` into ``out``; a record the program would
    stop at raises ValueError naming the variable ``name``, the record
    (``first`` + its index, from 1) and where its value lies."""
    with _pool(geometry).engine() as engine:
        try:
            engine.remap(fields, out, first, helpers_wanted())
        except ValueError as e:
            if name is None:
                raise
            raise ValueError(f"{name}, {e}") from None


def _remap_array(fields: np.ndarray, geometry: _Geometry, first: int = 0, name=None) -> np.ndarray:
    """(n, nlata, nlona) -> (n, nlato, nlono) in the engine's layout."""
    out = np.empty((fields.shape[0],) + geometry.ocean_shape)
    run_engine(geometry, fields, out, first, name)
    return out


# -------------------------------------------------------------- the ocean


class _OceanLayout:
    """The ocean grid as the engine takes it for one atmosphere grid, and the
    way back to the grid as given.

    A grid whose rows run eastwards from not west of one atmosphere spacing
    to 360, the last column repeating the first, is used as it is.  So is a
    grid whose rows do not run eastwards once turned (a tripolar fold, a
    rotated grid, halo columns that repeat others) and a grid of one row (an
    unstructured grid): the engine places every point on its own, and a
    point at the place of an earlier one is a copy of it.  Any other grid
    (longitudes from -180 to 180, no repeat column, a start elsewhere) has
    its columns turned so that each row starts at its easternmost-from-0
    point with longitudes wrapped to 0 .. 360, and gets a repeat column of
    its own, the first one turn east (as a grid from 0 to 360 has it): the
    engine gives it the first column's values, and it adds nothing to any
    node (the bits of a grid turned so are those the engine has always given
    it)."""

    def __init__(self, lon, lat, area, mask, nlona):
        first, last = _core.longitude_range(nlona)
        ny, nx = lon.shape
        self.cols = None
        self.arrays = (lon, lat, area, mask)
        self.given_repeat = False
        if ny == 1:
            return
        if nx >= 2 and self._native(lon, first, last):
            self.given_repeat = True
            return
        repeat = nx >= 2 and self._has_repeat(lon, lat)
        n = nx - 1 if repeat else nx
        wrapped = np.mod(lon[:, :n], 360.0)
        wrapped[wrapped >= 360.0] = 0.0
        k = int(np.argmin(wrapped[0]))
        order = (np.arange(n) + k) % n
        wlon = wrapped[:, order]
        wlat = lat[:, order]
        if n > 1 and not (np.all(np.diff(wlon, axis=1) > 0) and np.all(np.diff(wlat, axis=1) >= 0)):
            # Rows that do not run eastwards: the grid as given.
            return
        self.given_repeat = repeat

        def with_repeat(a, turn=0.0):
            out = np.empty((ny, n + 1))
            out[:, :n] = a[:, order]
            out[:, n] = out[:, 0] + turn
            return out

        self.arrays = (with_repeat(wrapped, 360.0), with_repeat(lat), with_repeat(area), with_repeat(mask))
        # Column c of the grid as given is engine column (c - k) mod n; a
        # repeat column as given takes what its first column takes.
        cols = (np.arange(nx) - k) % n
        if repeat:
            cols[-1] = cols[0]
        self.cols = cols

    @staticmethod
    def _native(lon, first, last):
        if not (lon[0, 0] >= first and lon[-1, -1] <= last):
            return False
        if not np.all(np.diff(lon, axis=1) > 0):
            return False
        return bool(np.all(np.abs(lon[:, -1] - lon[:, 0] - 360.0) <= _LON_TOL))

    @staticmethod
    def _has_repeat(lon, lat):
        turn = np.mod(lon[:, -1] - lon[:, 0] + 180.0, 360.0) - 180.0
        return bool(np.all(np.abs(turn) <= _LON_TOL) and np.all(lat[:, -1] == lat[:, 0]))

    def back(self, out: np.ndarray) -> np.ndarray:
        return out if self.cols is None else out[..., self.cols]


def _ocean_arrays(ocean):
    if not isinstance(ocean, xr.Dataset):
        raise TypeError(f"the ocean grid must be an xarray.Dataset (see open_ocean), not {type(ocean).__name__}")
    arrays = []
    for key in ("lon", "lat", "area", "mask"):
        if key not in ocean.variables:
            raise ValueError(f"the ocean grid has no {key!r} (open_ocean makes lon, lat, area and mask)")
        var = ocean[key]
        numeric_values(var, f"ocean {key}")
        arrays.append(var)
    shapes = {a.shape for a in arrays}
    dims = {a.dims for a in arrays}
    if len(shapes) != 1 or len(dims) != 1:
        detail = ", ".join(f"{k} {a.dims} {a.shape}" for k, a in zip(("lon", "lat", "area", "mask"), arrays))
        raise ValueError(f"the ocean's lon, lat, area and mask must have one shape and the same dimensions: {detail}")
    if arrays[0].ndim not in (1, 2):
        raise ValueError(f"the ocean arrays must be two-dimensional (y, x), or one-dimensional (the points of an "
                         f"unstructured grid), not {arrays[0].dims}")
    # The engine's layout: rows of points, a grid along one dimension one row.
    values = [np.ascontiguousarray(a.values, np.float64).reshape((-1,) + a.shape[-1:]) for a in arrays]
    for key, a, other in (("lon", values[0], values[1]), ("lat", values[1], values[0])):
        bad = np.argwhere(~np.isfinite(a))
        if bad.size:
            j, i = bad[0]
            where = f"y={j}, x={i}" if arrays[0].ndim == 2 else f"{arrays[0].dims[0]}={i}"
            raise ValueError(f"the ocean {key} is missing at {where} (where the "
                             f"{'lat' if key == 'lon' else 'lon'} is {other[j, i]:g}; {len(bad)} points in all)")
    if values[0].size == 0:
        raise ValueError("the ocean grid has no point")
    return arrays[0].dims, values


def _areas(values, ocean, method):
    """The ocean areas the engine takes, for a grid that has none (an ocean
    file without areas): the tile method uses none, so they are 0 for it;
    the bilinear method weighs its land fill by them (and conservation and
    limits use them), so it refuses the grid."""
    area = values[2]
    if not ocean.attrs.get("area_missing"):
        return area
    if method == "tile":
        return np.zeros_like(area)
    source = f" of {ocean.attrs['source']}" if "source" in ocean.attrs else ""
    raise ValueError(f"the ocean grid{source} has no cell areas: the bilinear method weighs its land fill by "
                     f"them (conservation and limits use them too); name the variable with --area-name "
                     f"(open_ocean(..., area_name=...)), or use the tile method, which needs none")


# -------------------------------------------------------- the atmosphere


def _gaussian_like(lat: np.ndarray) -> bool:
    """Whether the latitudes ``lat`` (south to north) may be Gaussian: an even
    number of rows whose first lies where the first Gaussian latitude does
    (the first zero of J0 over n + 1/2, the classical estimate of the
    colatitude of the first root, well within 2 % of it), before the exact
    latitudes are worked out."""
    n = lat.size
    if n % 2 or n < 2:
        return False
    estimate = math.degrees(2.404825557695773 / math.sqrt((n + 0.5) ** 2 + (1.0 - 4.0 / math.pi ** 2) / 4.0))
    return abs((90.0 + lat[0]) - estimate) <= 0.02 * estimate


def _latitudes(lat: np.ndarray, nlon: int):
    """The rows of a field's latitudes ``lat`` south to north (None: as
    given) and the latitudes the engine takes (None: Gaussian)."""
    bad = np.flatnonzero(~(np.abs(lat) <= 90.0 + _LAT_TOL))
    if bad.size:
        j = int(bad[0])
        raise ValueError(f"the field's latitude at row {j} is {lat[j]:g}, not one within -90 .. 90")
    rows = None
    if lat.size > 1 and lat[0] > lat[-1]:
        rows = np.arange(lat.size)[::-1]
    rises = np.diff(lat) if rows is None else -np.diff(lat)
    if not np.all(rises > 0):
        j = int(np.argmax(~(rises > 0))) + 1
        raise ValueError(f"the field's latitudes are not strictly monotone: row {j} ({lat[j]:g}) after row {j - 1} "
                         f"({lat[j - 1]:g}), where they run {'south to north' if rows is None else 'north to south'}")
    if rows is not None:
        lat = lat[::-1]
    if lat.size < 2:
        raise ValueError(f"the field has {lat.size} latitude: a grid needs at least two")
    if _gaussian_like(lat):
        grid = gaussian_coords(max(nlon, 2), lat.size)
        if grid is not None and np.all(np.abs(lat - grid[0]) <= _LAT_TOL):
            return rows, None
    # Latitudes read as single precision are within half a unit of their own
    # last place of what was meant: the pole rows are the poles.
    lat = np.clip(lat, -90.0, 90.0)
    return rows, np.ascontiguousarray(lat, np.float64)


def _longitudes(lon: np.ndarray):
    """The columns of a field's longitudes ``lon`` eastwards from the
    meridian nearest east of 0 (indices into ``lon``, the repeat column left
    out), whether a repeat column is given, and the longitude of the first
    column: 0 for a meridian at 0, else the one given, wrapped to 0 .. 360."""
    m = lon.size
    if not np.all(np.isfinite(lon)):
        i = int(np.argmax(~np.isfinite(lon)))
        raise ValueError(f"the field's longitude at column {i} is {lon[i]:g}")
    def turn(d):
        # d wrapped to -180 .. 180 degrees.
        return np.mod(d + 180.0, 360.0) - 180.0

    repeat = m >= 2 and abs(turn(lon[-1] - lon[0])) <= _LON_TOL
    n = m - 1 if repeat else m
    body = lon[:n]
    spacing = 360.0 / n
    steps = np.diff(body)
    # Eastwards, or westwards: each step one spacing either way, modulo 360.
    east = n < 2 or abs(turn(steps[0] - spacing)) <= _LON_TOL
    sign = 1.0 if east else -1.0
    off = np.abs(turn(steps - sign * spacing)) > _LON_TOL
    if off.any():
        k = int(np.argmax(off))
        raise ValueError(f"the field's longitudes are not evenly spaced round the globe: the step from column {k} "
                         f"({body[k]:g}) to column {k + 1} ({body[k + 1]:g}) is {steps[k]:g} degrees, where "
                         f"{n} meridians{' and a repeat column' if repeat else ''} are {spacing:g} degrees apart"
                         f" (all eastwards, or all westwards)")
    order = np.arange(n) if east else np.arange(n)[::-1]
    wrapped = np.mod(body[order], 360.0)
    wrapped[wrapped >= 360.0 - _LON_TOL] = 0.0
    k = int(np.argmin(wrapped))
    order = np.roll(order, -k)
    lon0 = float(wrapped[k])
    if lon0 <= _LON_TOL:
        lon0 = 0.0
    return order, repeat, lon0


class _AtmosLayout:
    """How the values of a DataArray (..., lat, lon) become the records the
    engine takes: rows south to north, columns eastwards with the repeat
    column at the end.

    A field without coordinates is on a Gaussian grid, laid out as the
    engine takes it.  Latitudes of a Gaussian grid are recognised and give
    the Gaussian grid itself (``lat`` None); any others, strictly monotone
    within -90 .. 90 (rows on the poles and odd counts included), are taken
    as given (``lat``, south to north).  The longitudes must be evenly spaced
    round the globe, with or without a repeat column, in either direction:
    the columns are turned eastwards to start at the meridian nearest east of
    0 (``lon0``, 0 for a grid with a meridian at 0), and the first is
    repeated at the end."""

    def __init__(self, da: xr.DataArray):
        if da.ndim < 2:
            raise ValueError(f"the field must have dimensions (..., 'lat', 'lon'), not {da.dims}")
        ydim, xdim = da.dims[-2:]
        if not (str(ydim).lower().startswith("lat") and str(xdim).lower().startswith("lon")):
            raise ValueError(f"the field's last two dimensions must be latitude and longitude "
                             f"(..., 'lat', 'lon'), not {da.dims}")
        nlata, m = da.shape[-2:]
        self.rows = None
        self.lat = None
        if ydim in da.coords:
            self.rows, self.lat = _latitudes(np.asarray(da.coords[ydim].values, np.float64), m)
        elif nlata % 2 or nlata < 2:
            raise ValueError(f"the field has {nlata} latitudes: a Gaussian grid has an even number of them")
        self.cols = None
        self.lon0 = 0.0
        if xdim in da.coords and m >= 2:
            order, repeat, self.lon0 = _longitudes(np.asarray(da.coords[xdim].values, np.float64))
            n = order.size
            nlona = n + 1
            if repeat and np.array_equal(order, np.arange(n)):
                self.cols = None
            else:
                self.cols = np.append(order, order[0])
        else:
            nlona = m
        if nlona < 2:
            raise ValueError("the field needs at least two longitudes (the last repeating the first at 360)")
        self.nlona, self.nlata = nlona, nlata
        if self.lat is not None:
            self.lat.flags.writeable = False

    @property
    def gaussian(self) -> bool:
        """Whether the grid is a Gaussian grid with a meridian at 0 (the grid
        of record files)."""
        return self.lat is None and self.lon0 == 0.0

    def grid(self):
        """What the engine takes of the grid: nlona, nlata, the latitudes
        (None: Gaussian) and the first column's longitude."""
        return self.nlona, self.nlata, self.lat, self.lon0

    def fields(self, values):
        """The records of ``values`` (NumPy or Dask, (..., lat, lon)) in the
        engine's layout."""
        if self.rows is not None:
            values = values[..., self.rows, :]
        if self.cols is not None:
            values = values[..., self.cols]
        return values


# ----------------------------------------------------------------- Remapper


def _card_number(value: float) -> str:
    for digits in range(17, 0, -1):
        text = format(value, f".{digits}G")
        if len(text) <= 10 and float(text) == value:
            return text if any(c in text for c in ".E") else text + "."
    raise ValueError(f"the limit {value!r} cannot be written exactly in the 10 columns of a card")


def _limit(value, what):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise ValueError(f"{what} must be a number, not {value!r}")
    try:
        value = float(value)
    except OverflowError:
        raise ValueError(f"{what} must be a finite number, not one beyond the range of float64 "
                         f"(about 1.8e308)") from None
    if not math.isfinite(value):
        raise ValueError(f"{what} must be a finite number, not {value}")
    return value


class Remapper:
    """Remaps fields on Gaussian or regular atmosphere grids onto one ocean
    grid.

    ``ocean`` is a Dataset with ``lon``, ``lat``, ``area`` and ``mask`` on
    the grid's two dimensions, or on the one dimension of the points of an
    unstructured grid (see open_ocean).  ``method`` is "bilinear" (with
    ``conserve``, the conservation correction; with ``wind``, the ocean
    weights of velocity points, which need a grid of rows and columns;
    ``lower`` and ``upper``, limits) or "tile".  Calling it on a DataArray
    ``(..., "lat", "lon")`` returns one on the ocean's own dimensions, the
    field's other dimensions and attributes kept, with the ocean's ``lon``
    and ``lat`` as coordinates.  The field's grid is Gaussian (without
    coordinates, or with Gaussian latitudes) or given by its coordinates:
    latitudes strictly monotone, poles included, longitudes evenly spaced
    round the globe, in any order of rows and columns.  On a Gaussian grid,
    for the same values, it gives the bits the program computes with the
    equivalent control card.  The geometry is made once per atmosphere grid; Dask arrays give a
    lazy result, remapped block by block in parallel.  NaN in a field marks a
    missing value: missing nodes take no part in the land fill and the
    interpolation, points no valid value reaches are NaN (see the README); a
    record without NaN gives the program's bits.
    """

    def __init__(self, ocean, method="bilinear", conserve=False, wind=False, lower=None, upper=None):
        if method not in METHODS:
            raise ValueError(f"unknown method {method!r}: choose 'bilinear' or 'tile'")
        for flag, what in ((conserve, "conserve"), (wind, "wind")):
            if not isinstance(flag, (bool, np.bool_)):
                raise ValueError(f"{what} must be True or False, not {flag!r}")
        lower = _limit(lower, "lower")
        upper = _limit(upper, "upper")
        mmtype = (1 if lower is not None else 0) + (2 if upper is not None else 0)
        self.method = method
        self.conserve, self.wind = bool(conserve), bool(wind)
        self.lower, self.upper = lower, upper
        self._method = {"tiled": method == "tile", "conserve": self.conserve, "wind": self.wind,
                        "mmtype": mmtype, "rmin": lower if lower is not None else 0.0,
                        "rmax": upper if upper is not None else 0.0}
        _core.check_method(**self._method)
        self._dims, self._ocean = _ocean_arrays(ocean)
        self._shape = ocean["lon"].shape
        if self.wind and self._ocean[0].shape[0] < 2:
            kind = "an unstructured grid" if len(self._dims) == 1 else "a grid of one row"
            raise ValueError(f"wind needs a grid of rows and columns: the ocean weight of a velocity point is "
                             f"made from its east and north neighbours, which the points of {kind} "
                             f"{self._dims} do not have")
        self._ocean[2] = _areas(self._ocean, ocean, method)
        self._coords = {key: (self._dims, self._ocean[k].reshape(self._shape), dict(ocean[key].attrs))
                        for k, key in enumerate(("lon", "lat"))}
        self._geometries: dict[tuple, tuple[_Geometry, _OceanLayout]] = {}
        self._lock = threading.Lock()
        # A picklable callable that reads this ocean grid again (the command
        # sets it for its --ocean files): then the geometries sent to worker
        # processes carry it instead of the ocean arrays.
        self._ocean_source = None

    def __getstate__(self):
        # The geometries are remade where they are needed; the lock is this
        # process's own.
        state = dict(self.__dict__)
        del state["_lock"]
        state["_geometries"] = {}
        return state

    def __setstate__(self, state):
        self.__dict__.update(state)
        self._lock = threading.Lock()

    def __repr__(self):
        opts = [self.method] + (["conserve"] if self.conserve else []) + (["wind"] if self.wind else [])
        if self.lower is not None:
            opts.append(f"lower={self.lower:g}")
        if self.upper is not None:
            opts.append(f"upper={self.upper:g}")
        return f"<peltrix.Remapper {' '.join(opts)} onto {' x '.join(map(str, self._shape[::-1]))}>"

    @property
    def card(self) -> str:
        """The program's control card of this method (ValueError for a limit
        that its 10 columns cannot hold exactly)."""
        kind = " TILE" if self.method == "tile" else "BILIN"
        opt = "  CON" if self.conserve else (" WIND" if self.wind else "     ")
        rel = []
        if self.lower is not None:
            rel.append(("GT", self.lower))
        if self.upper is not None:
            rel.append(("LT", self.upper))
        rel += [("  ", None)] * (2 - len(rel))
        fields = [f"{r}{'' if v is None else _card_number(v):>10}" for r, v in rel]
        return f"{'':15}{kind}{'':5}{opt}{'':3}{fields[0]}{'':3}{fields[1]}".rstrip()

    def geometry(self, nlona: int, nlata: int, lat=None, lon0: float = 0.0):
        """The geometry of one atmosphere grid (made once): nlona columns
        from ``lon0`` (the last repeating the first), nlata rows on Gaussian
        latitudes or on the latitudes ``lat`` (south to north)."""
        if lat is not None:
            lat = np.ascontiguousarray(lat, np.float64)
        atmos = (int(nlona), int(nlata), lat, float(lon0))
        key = atmos[:2] + (None if lat is None else lat.tobytes(), atmos[3])
        with self._lock:
            found = self._geometries.get(key)
            if found is None:
                layout = _OceanLayout(*self._ocean, nlona)
                from dask.base import tokenize

                token = "peltrix-" + tokenize(key, self._method, *layout.arrays)
                source = None
                if self._ocean_source is not None:
                    source = functools.partial(_remapper_again, self._ocean_source, self.method, self.conserve,
                                               self.wind, self.lower, self.upper)
                found = (_Geometry(token, atmos, *layout.arrays, self._method, source), layout)
                self._geometries[key] = found
        return found

    def weights(self, grid):
        """The remapping as a ``scipy.sparse`` CSR matrix W, for the methods
        that are linear in the field (tile, bilinear, bilinear with ``wind``):
        ``W @ field.ravel()`` is the remapped field, ravelled.

        ``grid`` is an atmosphere field (a DataArray ``(..., "lat", "lon")``,
        only its grid is used) or ``(nlona, nlata)``, the size of a record.
        Rows are the ocean points in the grid's own order (``(y, x)``, x
        fastest); columns the atmosphere values in the field's own order
        (``(lat, lon)``, lon fastest: for records, rows south to north with
        the repeat column at 360).  The repeat column takes the weights the
        remapping gives it (the land fill reads it at the last meridian); a
        field without one has them on the column of the same meridian.  Land points (weight 0) have no entries.  The conservation
        and the limits divide by the field's own integral and clip it: they
        are not linear and raise ValueError."""
        import scipy.sparse as sp

        if self.conserve or self.lower is not None or self.upper is not None:
            raise ValueError("the conservation and the limits are not linear in the field (the correction divides "
                             "by the field's own integral, the limits clip it): only the tile method, bilinear and "
                             "bilinear with wind have weights")
        if isinstance(grid, xr.DataArray):
            atmos = _AtmosLayout(grid)
            shape = grid.shape[-2:]
        else:
            try:
                nlona, nlata = (int(v) for v in grid)
            except (TypeError, ValueError):
                raise TypeError("weights takes an atmosphere DataArray or (nlona, nlata)") from None
            atmos = None
            shape = (nlata, nlona)
        grid = atmos.grid() if atmos is not None else (shape[1], shape[0], None, 0.0)
        nlona, nlata = grid[:2]
        geometry, layout = self.geometry(*grid)
        with _pool(geometry).engine() as engine:
            rows, cols, values = engine.linear_operator()
        ny, nxe = geometry.ocean_shape
        w = sp.csr_matrix((values, (rows, cols)), shape=(ny * nxe, nlona * nlata))
        if layout.cols is not None:
            w = w[(np.arange(ny)[:, None] * nxe + layout.cols[None, :]).ravel()]
        if atmos is not None and (atmos.rows is not None or atmos.cols is not None):
            # Engine value (j, i) is the field's value (rows[j], cols[i]).
            fr = atmos.rows if atmos.rows is not None else np.arange(nlata)
            fc = atmos.cols if atmos.cols is not None else np.arange(nlona)
            coo = w.tocoo()
            j, i = np.divmod(coo.col, nlona)
            col = fr[j] * shape[1] + fc[i]
            w = sp.csr_matrix((coo.data, (coo.row, col)), shape=(w.shape[0], shape[0] * shape[1]))
        w.sum_duplicates()
        return w

    def __call__(self, data):
        if isinstance(data, xr.Dataset):
            out = xr.Dataset(attrs=data.attrs)
            for name, var in data.data_vars.items():
                if var.ndim >= 2 and str(var.dims[-2]).lower().startswith("lat") \
                        and str(var.dims[-1]).lower().startswith("lon"):
                    out[name] = self(var)
            return out
        if not isinstance(data, xr.DataArray):
            raise TypeError(f"a Remapper takes an xarray.DataArray or Dataset, not {type(data).__name__}")
        numeric_values(data, data.name or "the field")
        atmos = _AtmosLayout(data)
        geometry, layout = self.geometry(*atmos.grid())
        lead = data.shape[:-2]
        values = data.data
        if hasattr(values, "dask"):
            result = _remap_dask(values, atmos, geometry, layout, data.name)
            result = result.reshape(lead + self._shape)
        else:
            count = int(np.prod(lead, dtype=np.int64))
            fields = atmos.fields(np.asarray(values))
            fields = np.ascontiguousarray(fields.reshape((count, atmos.nlata, atmos.nlona)), np.float64)
            out = _remap_array(fields, geometry, 0, data.name if data.name is not None else "the field")
            result = layout.back(out).reshape(lead + self._shape)
        coords = {k: v for k, v in data.coords.items()
                  if not set(v.dims) & set(data.dims[-2:])}
        coords.update(self._coords)
        return xr.DataArray(result, dims=data.dims[:-2] + self._dims, coords=coords,
                            attrs=dict(data.attrs), name=data.name)


def _remapper_again(ocean_source, method, conserve, wind, lower, upper):
    """A Remapper of the ocean grid that ``ocean_source()`` reads again (its
    warnings were given where it was first read)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ocean = ocean_source()
    return Remapper(ocean, method, conserve, wind, lower, upper)


def _remap_block(block, geometry, layout_cols, name=None, lead_shape=(), block_info=None):
    lead = block.shape[:-2]
    first = 0
    if block_info is not None and lead_shape:
        # The block's first record, counted over the whole array.
        starts = [loc[0] for loc in block_info[0]["array-location"][:-2]]
        first = int(np.ravel_multi_index(starts, lead_shape))
    fields = np.ascontiguousarray(block.reshape((-1,) + block.shape[-2:]), np.float64)
    out = _remap_array(fields, geometry, first, name if name is not None else "the field")
    if layout_cols is not None:
        out = out[..., layout_cols]
    return out.reshape(lead + out.shape[-2:])


# Geometries sent to the workers of a dask.distributed client, by client and
# token: a graph holds the future, so that every submission after the first
# sends no geometry at all.
_SCATTERED: dict = {}


def _scattered(geometry):
    """The future of ``geometry`` on every worker of the default client;
    None without a client, or for a geometry that travels without its
    arrays (a few hundred bytes, sent with each task as cheaply)."""
    if geometry.source is not None:
        return None
    try:
        from distributed import default_client

        client = default_client()
    except (ImportError, ValueError):
        return None
    key = (client.id, geometry.token)
    future = _SCATTERED.get(key)
    if future is None or future.status != "finished":
        future = client.scatter({geometry.token: geometry}, broadcast=True)[geometry.token]
        _SCATTERED[key] = future
    return future


def _remap_dask(values, atmos, geometry, layout, name=None):
    import dask
    import dask.array as da

    values = atmos.fields(values.astype(np.float64))
    values = values.rechunk({values.ndim - 2: -1, values.ndim - 1: -1})
    ny, nx = layout.arrays[0].shape[0], (layout.cols.size if layout.cols is not None else layout.arrays[0].shape[1])
    shipped = _scattered(geometry)
    if shipped is None:
        shipped = dask.delayed(geometry, pure=True, traverse=False, name=geometry.token)
    return da.map_blocks(_remap_block, values, shipped, layout.cols, name, values.shape[:-2], dtype=np.float64,
                         chunks=values.chunks[:-2] + ((ny,), (nx,)))
