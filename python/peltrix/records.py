"""Labelled record files as xarray objects, read and written by the program's
own record reader and writer (peltrix._core).

A field is two records: a label of eight words (kind, step, name, level, ni,
nj, kform, npack) and the data.
"""

from __future__ import annotations

import os
import warnings
from collections import OrderedDict
from dataclasses import dataclass

import numpy as np
import xarray as xr

from . import _core
from ._util import atomic_output, helpers_wanted, numeric_values, seekable_input
from .gaussian import gaussian_coords, gaussian_grid

_MAX_DENSITY = 32


@dataclass(frozen=True)
class Label:
    """One record's label and where its data record lies in the file."""

    kind: str
    step: int
    name: str
    level: int
    ni: int
    nj: int
    kform: int
    npack: int
    offset: int  # first byte of the data record's payload
    nbytes: int  # payload bytes of the data record
    index: int  # position of the record in the file, from 0
    start: int = -1  # first byte of the label record (where the program's reader starts)

    @property
    def density(self) -> int:
        return abs(self.npack)

    @property
    def shape(self) -> tuple[int, int]:
        return (self.nj, self.ni)


def _word_text(word) -> str:
    return int(word).to_bytes(8, "little", signed=True).decode("latin-1").strip()


def scan(path) -> list[Label]:
    """The labels of every record of a labelled record file, in file order,
    as the program's search reads them.

    Raises ValueError for a file that is not a labelled record file, or one
    cut inside a record."""
    path = os.fspath(path)
    seekable_input(path)
    words, starts, offsets, nbytes = _core.scan(path)
    return [Label(_word_text(w[0]), int(w[1]), _word_text(w[2]), int(w[3]), int(w[4]), int(w[5]), int(w[6]),
                  int(w[7]), int(offsets[k]), int(nbytes[k]), k, int(starts[k]))
            for k, w in enumerate(words.tolist())]


def _check_grid_label(path, lab: Label) -> None:
    where = f"{path}: record {lab.index + 1} ({lab.name})"
    if lab.density > _MAX_DENSITY:
        raise ValueError(f"{where}: packing density {lab.npack} is beyond 32")
    if lab.ni < 1 or lab.nj < 1 or lab.ni * lab.nj > _core.max_values:
        raise ValueError(f"{where}: a grid of {lab.ni} x {lab.nj} values is not possible")
    need = 8 * _core.data_words(lab.ni * lab.nj, lab.density)
    if lab.nbytes < need:
        raise ValueError(f"{where}: the data record holds {lab.nbytes} bytes, its label needs {need}")


def _check_gaussian_rows(path, lab: Label) -> None:
    """Refuses a record read as a field on a Gaussian grid whose row count
    no Gaussian grid in use has: its latitudes would take minutes to work
    out (their cost grows with the square of the rows), for a label that is
    almost certainly damaged."""
    if lab.nj > _core.max_gaussian_rows:
        raise ValueError(f"{os.fspath(path)}: record {lab.index + 1} ({lab.name}) has {lab.nj} rows, beyond any "
                         f"Gaussian grid in use (at most {_core.max_gaussian_rows} rows, about 1.2 km apart): is "
                         f"its label damaged?")


# A frame counts its record's bytes in a signed 32-bit word.
_MAX_RECORD_BYTES = 2**31 - 1


def check_record_bytes(ni: int, nj: int, density: int, name) -> None:
    """Refuses a record whose data would not fit in one frame (2 GiB)."""
    nbytes = 8 * _core.data_words(int(ni) * int(nj), abs(int(density)))
    if nbytes > _MAX_RECORD_BYTES:
        raise ValueError(f"a record {name} of {ni} x {nj} values at density {density} takes {nbytes} bytes, "
                         f"beyond the {_MAX_RECORD_BYTES} bytes (2 GiB) a record can hold: write it at a higher "
                         f"packing density or as several records")


def _read_records(path, labels, shape) -> np.ndarray:
    out = np.empty((len(labels),) + tuple(shape))
    read_into(path, labels, out)
    return out


def read_into(path, labels, out) -> None:
    """The values of "GRID" records (checked labels of one size, from scan)
    into out (records x nj x ni, float64, C order), read by the program's
    reader: the values it reads."""
    flat = out.reshape(len(labels), -1)
    starts = np.array([lab.start for lab in labels], np.int64)
    bad, why = _core.read_records(os.fspath(path), starts, flat, helpers_wanted())
    if bad >= 0:
        lab = labels[bad]
        raise ValueError(f"{os.fspath(path)}: record {lab.index + 1} ({lab.name}){why}")


def _label_attr(values):
    values = np.asarray(values, np.int64)
    return int(values[0]) if np.all(values == values[0]) else values


def _lazy(path, labels, shape, per_chunk):
    import dask.array as da
    from dask.base import tokenize

    name = "peltrix-records-" + tokenize(os.fspath(path), os.stat(path).st_mtime_ns, [lab.offset for lab in labels])
    graph = {}
    sizes = []
    for c, start in enumerate(range(0, len(labels), per_chunk)):
        part = tuple(labels[start:start + per_chunk])
        graph[(name, c, 0, 0)] = (_read_records, os.fspath(path), part, tuple(shape))
        sizes.append(len(part))
    chunks = (tuple(sizes), (shape[0],), (shape[1],))
    return da.Array(graph, name, chunks, dtype=np.float64)


def _records_per_chunk(chunks) -> int:
    if isinstance(chunks, dict):
        n = chunks.get("record", 1)
    elif isinstance(chunks, (tuple, list)):
        n = chunks[0] if chunks else 1
    else:
        n = chunks
    if n in (None, -1, "auto"):
        return 1
    if not isinstance(n, (int, np.integer)) or isinstance(n, bool) or n < 1:
        raise ValueError(f"chunks: records per chunk must be a positive whole number, not {n!r}")
    return int(n)


# ------------------------------------------------- times, levels, layout

# A step that stands for a time holds its date and hour as the number
# YYYYMMDDHH: ten digits, which the listing's ten columns show whole, in
# any calendar (the calendar itself is not kept).  Steps from 1000010100 to
# 9999123123 that are all such dates are read as times.
_DATE_STEP_MIN = 1000010100
_DATE_STEP_MAX = 9999123123

_LEVEL_NAMES = ("level", "lev", "plev", "levels", "depth", "height", "z", "alt", "altitude", "pressure",
                "pressure_level", "isobaric", "model_level_number")
_LEVEL_STANDARD_NAMES = ("air_pressure", "height", "depth", "altitude", "model_level_number",
                         "atmosphere_hybrid_sigma_pressure_coordinate", "atmosphere_sigma_coordinate",
                         "atmosphere_ln_pressure_coordinate", "height_above_reference_ellipsoid")


def _is_time(coord) -> bool:
    kind = np.dtype(coord.dtype).kind
    if kind == "M":
        return True
    return kind == "O" and coord.size > 0 and hasattr(coord.values.flat[0], "calendar")


def times_to_steps(coord, what="time") -> np.ndarray:
    """The steps YYYYMMDDHH of times (NumPy dates or cftime dates); a time
    that is not on a whole hour is refused."""
    values = np.asarray(coord.values).reshape(-1)
    if np.dtype(values.dtype).kind == "M":
        import pandas as pd

        t = pd.DatetimeIndex(values)
        if t.isna().any():
            raise ValueError(f"{what}: a time is missing (NaT): a record's step needs a date")
        parts = np.stack([t.year, t.month, t.day, t.hour]).astype(np.int64)
        off = t.minute.to_numpy() != 0
        off |= t.second.to_numpy() != 0
        off |= t.microsecond.to_numpy() != 0
        off |= t.nanosecond.to_numpy() != 0
    else:
        parts = np.array([[v.year, v.month, v.day, v.hour] for v in values], np.int64).T.reshape(4, -1)
        off = np.array([v.minute != 0 or v.second != 0 or v.microsecond != 0 for v in values], bool)
    if off.any():
        k = int(np.argmax(off))
        raise ValueError(f"{what}: the time {values[k]} is not on a whole hour, and a record's step holds the "
                         f"date and hour YYYYMMDDHH; give the field a 'step' coordinate of whole numbers to "
                         f"choose the steps")
    years = parts[0]
    if np.any((years < 1000) | (years > 9999)):
        k = int(np.argmax((years < 1000) | (years > 9999)))
        raise ValueError(f"{what}: the time {values[k]} is outside the years 1000 to 9999 that a step "
                         f"YYYYMMDDHH holds; give the field a 'step' coordinate of whole numbers")
    return ((parts[0] * 100 + parts[1]) * 100 + parts[2]) * 100 + parts[3]


def steps_to_times(steps):
    """The times that steps YYYYMMDDHH stand for (datetime64), or None when
    some step is not such a date."""
    steps = np.asarray(steps, np.int64)
    if steps.size == 0 or np.any((steps < _DATE_STEP_MIN) | (steps > _DATE_STEP_MAX)):
        return None
    import pandas as pd

    try:
        times = pd.to_datetime([str(s) for s in steps], format="%Y%m%d%H")
    except (ValueError, OverflowError):
        return None
    return times.to_numpy()


def _time_coord(data: xr.DataArray, lead):
    hits = [c for name, c in data.coords.items()
            if c.ndim == 1 and c.dims[0] in lead and _is_time(c)]
    hits.sort(key=lambda c: c.name != "time")
    return hits[0] if hits else None


def _level_coord(data: xr.DataArray, lead, time_dim):
    for name, c in data.coords.items():
        if c.ndim != 1 or c.dims[0] not in lead or c.dims[0] == time_dim or name in ("step", "kform", "npack"):
            continue
        a = c.attrs
        if (str(name).lower() in _LEVEL_NAMES or a.get("axis") == "Z" or "positive" in a
                or a.get("standard_name") in _LEVEL_STANDARD_NAMES):
            return c
    return None


def label_words(data: xr.DataArray, density):
    """The label words of each record of ``data`` (one record per slice of
    the last two dimensions): steps, levels, form codes and densities.

    Steps come from a coordinate (or attribute) ``step``, otherwise from a
    time coordinate (as YYYYMMDDHH); levels from ``level``, otherwise from a
    vertical coordinate (whole numbers, as they are)."""
    lead = data.dims[:-2]
    count = int(np.prod(data.shape[:-2], dtype=np.int64))
    name = data.name if data.name is not None else "the field"
    time = None
    if "step" in data.coords or "step" in data.attrs:
        steps = _per_record(data, "step", lead, count, 0, "step")
    else:
        time = _time_coord(data, lead)
        if time is not None:
            steps = _per_record(data.assign_coords(step=(time.dims, times_to_steps(time, f"{name}: {time.name}"))),
                                "step", lead, count, 0, "step")
        else:
            steps = _per_record(data, "step", lead, count, 0, "step")
    if "level" in data.coords or "level" in data.attrs:
        levels = _per_record(data, "level", lead, count, 0, "level")
    else:
        vertical = _level_coord(data, lead, None if time is None else time.dims[0])
        if vertical is not None:
            values = np.asarray(vertical.values)
            if values.dtype.kind not in "iub" and not (values.dtype.kind == "f" and np.all(np.mod(values, 1) == 0)):
                raise ValueError(f"{name}: the levels of {vertical.name} ({', '.join(f'{v:g}' for v in values[:4])}"
                                 f"{', ...' if values.size > 4 else ''}) are not whole numbers, and a record's "
                                 f"level is one; give the field a 'level' coordinate of whole numbers")
            levels = _per_record(data.assign_coords(level=(vertical.dims, values.astype(np.int64))), "level",
                                 lead, count, 0, "level")
        else:
            levels = _per_record(data, "level", lead, count, 0, "level")
    kforms = _per_record(data, "kform", lead, count, 0, "kform")
    return steps, levels, kforms, _densities(data, density, lead, count)


def as_rows(data: xr.DataArray) -> xr.DataArray:
    """A field on the points of an unstructured grid (``lon`` and ``lat``
    along its last dimension alone) as records of one row each; any other
    field as it is."""
    if data.ndim >= 1 and all(k in data.coords and data.coords[k].dims == data.dims[-1:] for k in ("lon", "lat")) \
            and data.dims[-1] not in ("lon", "lat"):
        return data.expand_dims({"row": 1}, axis=-2)
    return data


def _looks_lat_lon(dims) -> bool:
    return str(dims[0]).lower().startswith("lat") and str(dims[1]).lower().startswith("lon")


def record_values(data: xr.DataArray):
    """The records of ``data`` (NumPy or Dask, (count, rows, values per row))
    as a record file holds them.

    A field on a latitude-longitude grid ((..., lat, lon) with their
    coordinates) must be on a Gaussian grid; its rows are turned south to
    north and its columns to start at 0 with the repeat column at 360,
    whatever their order in ``data``.  A field on any other grid named by
    coordinates of its own (an ocean grid's two-dimensional lon and lat, or
    none) is taken as it is; one on a grid with other one-dimensional axes
    is refused, since its records would read back as a Gaussian grid."""
    name = data.name if data.name is not None else "the field"
    ydim, xdim = data.dims[-2:]
    axes = [d for d in (ydim, xdim) if d in data.coords and data.coords[d].ndim == 1]
    values = data.data
    if _looks_lat_lon((ydim, xdim)) and axes:
        from .remap import _AtmosLayout

        try:
            layout = _AtmosLayout(data)
            if not layout.gaussian:
                raise ValueError("the field's latitudes and longitudes are not those of a Gaussian grid with a "
                                 "meridian at 0")
        except ValueError as e:
            raise ValueError(f"{name}: {e}; a record file holds fields on Gaussian grids only, so the field is "
                             f"refused (remap it onto a Gaussian grid first, e.g. with cdo remapbil,F32)") from None
        values = layout.fields(values)
    elif axes:
        raise ValueError(f"{name}: the grid ({ydim}, {xdim}) is not recognisably a Gaussian latitude-longitude grid "
                         f"(no latitude and longitude axes found by their names or CF attributes); a record file "
                         f"holds no coordinates and would read it back as Gaussian, so it is refused")
    count = int(np.prod(data.shape[:-2], dtype=np.int64))
    nj, ni = values.shape[-2:]
    if count == 0:
        return np.empty((0, nj, ni))
    values = values.reshape((count, nj, ni))
    if hasattr(values, "dask"):
        return values.astype(np.float64)
    return np.asarray(values, np.float64)


def _levels_block(levels, steps):
    """The number of levels L when the records run through the same L
    distinct levels at each step (step after step), else 1."""
    n = levels.size
    first = list(dict.fromkeys(levels.tolist()))
    nlev = len(first)
    if nlev < 2 or n % nlev or list(levels[:nlev]) != first:
        return 1
    if not np.array_equal(levels, np.tile(levels[:nlev], n // nlev)):
        return 1
    if not np.all(steps.reshape(-1, nlev) == steps[::nlev, None]):
        return 1
    return nlev


def _ocean_coords(ocean, suffix):
    """The shape of the records of fields on ``ocean`` (one row for the
    points of an unstructured grid) and its lon and lat."""
    if ocean is None:
        return None
    if not isinstance(ocean, xr.Dataset) or "lon" not in ocean.variables or "lat" not in ocean.variables:
        raise TypeError("ocean must be a Dataset of open_ocean (lon and lat on (y, x), or on one dimension)")
    shape = ocean["lon"].shape
    return (1,) + shape if len(shape) == 1 else shape, ocean["lon"], ocean["lat"]


def open_records(path, chunks=None, ocean=None) -> xr.Dataset:
    """A labelled record file as an xarray Dataset.

    One data variable per record name, holding that name's "GRID" records in
    file order along the dimension ``record``, with dimensions ``("record",
    "lat", "lon")``; coordinates ``lat`` (Gaussian latitudes in degrees, south
    to north) and ``lon`` (degrees, ending with the repeat column at 360),
    ``step`` and ``level`` along ``record``; the other label words (``kind``,
    ``kform``, ``npack``) as attributes, per record where they differ.  The
    values are those the program reads.  Records of other kinds are passed
    over with a warning.  With ``chunks`` (records per chunk, as an int or
    ``{"record": n}``), values are read lazily into Dask arrays.

    A variable whose records do not line up with the first variable's (another
    count, other steps or levels, or another grid size) gets dimensions of its
    own: ``record_NAME``, ``lat_NAME``, ``lon_NAME``.

    Steps that are all dates YYYYMMDDHH give the dimension ``time`` (dates)
    instead of ``record``; records that run through the same levels at each
    step get a dimension ``level`` after it.  With ``ocean`` (a grid of
    open_ocean), fields of its size are on ``("y", "x")`` (on its own
    dimension for the points of an unstructured grid, records of one row)
    with its ``lon`` and ``lat``: a record file holds no coordinates, and
    fields on an ocean grid would otherwise be given Gaussian ones.
    """
    labels = scan(path)
    others = [lab for lab in labels if lab.kind != "GRID"]
    grids = [lab for lab in labels if lab.kind == "GRID"]
    if others:
        kinds = sorted({lab.kind for lab in others})
        warnings.warn(f"{os.fspath(path)}: {len(others)} record(s) of kind {', '.join(kinds)} passed over",
                      stacklevel=2)
    if not grids:
        raise ValueError(f"{os.fspath(path)} holds no record of kind GRID")
    groups: OrderedDict[str, list[Label]] = OrderedDict()
    ocean_shape = None if ocean is None else _ocean_coords(ocean, "")[0]
    for lab in grids:
        _check_grid_label(path, lab)
        if lab.shape != ocean_shape:  # the records read as fields on a Gaussian grid
            _check_gaussian_rows(path, lab)
        groups.setdefault(lab.name, []).append(lab)
    per_chunk = None if chunks is None else _records_per_chunk(chunks)

    ds = xr.Dataset()
    first = None
    for name, labs in groups.items():
        shape = labs[0].shape
        for lab in labs:
            if lab.shape != shape:
                raise ValueError(f"{os.fspath(path)}: record {lab.index + 1} ({name}) has {lab.ni} x {lab.nj} "
                                 f"values, the first {name} record {shape[1]} x {shape[0]}")
        steps = np.array([lab.step for lab in labs], np.int64)
        levels = np.array([lab.level for lab in labs], np.int64)
        key = (len(labs), shape, steps.tobytes(), levels.tobytes())
        if first is None:
            first = key
        suffix = "" if key == first else "_" + name
        times = steps_to_times(steps)
        rec = ("record" if times is None else "time") + suffix
        values = (_read_records(path, labs, shape) if per_chunk is None
                  else _lazy(path, labs, shape, per_chunk))
        nlev = _levels_block(levels, steps)
        if nlev > 1:
            values = values.reshape((len(labs) // nlev, nlev) + shape)
            lev = "level" + suffix
            coords = {"step" + suffix: (rec, steps[::nlev]), lev: (lev, levels[:nlev], {"axis": "Z"})}
            lead = (rec, lev)
            if times is not None:
                times = times[::nlev]
        else:
            coords = {"step" + suffix: (rec, steps), "level" + suffix: (rec, levels)}
            lead = (rec,)
        if times is not None:
            coords[rec] = (rec, times, {"standard_name": "time"})
        found = _ocean_coords(ocean, suffix)
        if found is not None and found[0] == shape and found[1].ndim == 1:
            # The points of an unstructured grid, on its own dimension.
            pdim = str(found[1].dims[0]) + suffix
            values = values.reshape(values.shape[:-2] + shape[-1:])
            coords["lon" + suffix] = ((pdim,), found[1].values, dict(found[1].attrs))
            coords["lat" + suffix] = ((pdim,), found[2].values, dict(found[2].attrs))
            dims = lead + (pdim,)
        elif found is not None and found[0] == shape:
            ydim, xdim = "y" + suffix, "x" + suffix
            coords["lon" + suffix] = ((ydim, xdim), found[1].values, dict(found[1].attrs))
            coords["lat" + suffix] = ((ydim, xdim), found[2].values, dict(found[2].attrs))
            dims = lead + (ydim, xdim)
        else:
            lat, lon = "lat" + suffix, "lon" + suffix
            grid = gaussian_coords(shape[1], shape[0])
            if grid is not None:
                coords[lat] = (lat, grid[0], {"standard_name": "latitude", "units": "degrees_north"})
                coords[lon] = (lon, grid[1], {"standard_name": "longitude", "units": "degrees_east"})
            dims = lead + (lat, lon)
        attrs = {"kind": "GRID", "kform": _label_attr([lab.kform for lab in labs]),
                 "npack": _label_attr([lab.npack for lab in labs])}
        ds[name] = xr.DataArray(values, dims=dims, coords=coords, attrs=attrs, name=name)
    ds.attrs["source"] = os.path.basename(os.fspath(path))
    return ds


# ------------------------------------------------------------------ writing


def record_name(name) -> str:
    """A record name: one to four characters, letters, digits and the like."""
    if not isinstance(name, str):
        raise ValueError(f"a record name must be text of 1 to 4 characters, not {name!r}")
    text = name.strip()
    if not 1 <= len(text) <= 4 or not all(" " <= c <= "~" for c in text):
        raise ValueError(f"a record name must be 1 to 4 printable ASCII characters, not {name!r}")
    return text


def _per_record(data: xr.DataArray, key: str, lead_dims, count: int, default: int, what: str) -> np.ndarray:
    """A label word for each record: from a coordinate over the leading
    dimensions, or an attribute (one value or one per record)."""
    if key in data.coords and data.coords[key].ndim > 0:
        coord = data.coords[key]
        if not set(coord.dims) <= set(lead_dims):
            raise ValueError(f"coordinate {key} must lie along the record dimensions {tuple(lead_dims)}")
        values = coord.broadcast_like(data.isel({d: 0 for d in data.dims[-2:]}, drop=True))
        values = values.transpose(*lead_dims).values.reshape(-1)
    elif key in data.coords:
        values = np.full(count, data.coords[key].values)
    elif key in data.attrs:
        values = np.broadcast_to(np.asarray(data.attrs[key]), (count,)) if np.ndim(data.attrs[key]) == 0 \
            else np.asarray(data.attrs[key]).reshape(-1)
    else:
        values = np.full(count, default)
    if values.shape != (count,):
        raise ValueError(f"{what}: {values.size} values for {count} records")
    if values.dtype.kind not in "iub" and not (values.dtype.kind == "f" and np.all(np.mod(values, 1) == 0)):
        raise ValueError(f"{what} must be whole numbers")
    values = values.astype(np.int64)
    return values


def written_npack(npack: int) -> int:
    """The density word the program writes for a record read with ``npack``:
    above 4 (either sign) it is 4, a packed density is positive, and 0, 1 and
    -1 stay as they are."""
    return npack if abs(npack) <= 1 else min(abs(npack), 4)


def _densities(data: xr.DataArray, density, lead_dims, count: int) -> np.ndarray:
    """The density word of each record: ``density``, or the attribute npack
    as the program writes it."""
    if density is None:
        dens = np.array([written_npack(int(p)) for p in _per_record(data, "npack", lead_dims, count, 1, "npack")],
                        np.int64)
    else:
        if isinstance(density, bool) or not isinstance(density, (int, np.integer)):
            raise ValueError(f"density must be a whole number from 0 to 4, not {density!r}")
        dens = np.full(count, int(density), np.int64)
    bad = dens[(dens < -1) | (dens > 4)]
    if bad.size or (density is not None and density < 0):
        raise ValueError(f"density must be from 0 to 4 (records are written at most at density 4), "
                         f"not {bad[0] if bad.size else density}")
    if np.any(dens == 3):
        warnings.warn("packing density 3: density 2 gives better accuracy for the same storage space", stacklevel=3)
    return dens


class RecordWriter:
    """Writes "GRID" records one after the other to an open binary file (one
    with a descriptor), from where the file stands, with the program's
    writer, which reuses its buffer from record to record."""

    def __init__(self, f):
        self.f = f
        self._writer = _core.RecordWriter(str(getattr(f, "name", "")))

    def write(self, values, step=0, name="DATA", level=0, kform=0, density=1):
        """One record; ``density`` is the label's density word (-1 is
        stored as density 1, as the program keeps it)."""
        if not -(2**63) <= level < 2**63 or not -(2**63) <= step < 2**63:
            raise ValueError("step and level must fit in 64 bits")
        nj, ni = values.shape
        check_record_bytes(ni, nj, density, name)
        name.encode("ascii")  # a name word holds four characters of one byte
        values = np.ascontiguousarray(values, np.float64)
        flat = values.reshape(-1)
        npack, density = density, abs(density)
        if density >= 2:
            missing = int(np.count_nonzero(np.isnan(flat)))
            if missing:
                raise ValueError(f"{missing} missing value{'s' if missing > 1 else ''} (NaN) cannot be packed at "
                                 f"density {density} (they would come back as the record's minimum): write with "
                                 f"density 1 (--density 1), which keeps them as NaN")
        self.f.flush()
        self._writer.write(self.f.fileno(), values, step, name, level, kform, npack)


def _slices(array, count, nj, ni, window=1):
    """The records of an (n, nj, ni) NumPy or Dask array, in order, computing
    Dask blocks ``window`` at a time."""
    if isinstance(array, np.ndarray):
        for k in range(count):
            yield array[k]
        return
    import dask

    blocks = [array.blocks[b] for b in range(array.numblocks[0])]
    for start in range(0, len(blocks), window):
        for block in dask.compute(*blocks[start:start + window]):
            yield from block


def to_records(data, path, density=1, name=None) -> None:
    """Writes a DataArray as labelled "GRID" records, one per two-dimensional
    slice (the last two dimensions: rows, then values along a row).

    The labels come from its coordinates and attributes where present: step
    and level (coordinates along the other dimensions, or attributes; failing
    those, a time coordinate gives steps YYYYMMDDHH and a vertical coordinate
    of whole numbers the levels), kform (an attribute); the name is ``name``
    or the DataArray's name.  A field on a Gaussian grid is written south to
    north with the repeat column, whatever its order (see record_values).  With
    ``density`` None, the densities come from the attribute ``npack``.  At
    densities 0 to 4 the bytes are those the program writes for the same label
    and values.  The file is written under a temporary name beside ``path``
    and renamed when whole."""
    if not isinstance(data, xr.DataArray):
        raise TypeError(f"to_records writes an xarray.DataArray, not {type(data).__name__}")
    data = as_rows(data)
    if data.ndim < 2:
        raise ValueError(f"to_records needs at least two dimensions (rows and columns), not {data.dims}")
    rname = record_name(name if name is not None else data.name)
    numeric_values(data, rname)
    steps, levels, kforms, dens = label_words(data, density)
    array = record_values(data)
    count, nj, ni = array.shape
    for d in np.unique(dens):
        check_record_bytes(ni, nj, d, rname)
    with atomic_output(path) as f:
        writer = RecordWriter(f)
        for k, values in enumerate(_slices(array, count, nj, ni)):
            if int(dens[k]) >= 2:
                # Packed values have no missing value: a NaN would come back
                # as the record's minimum.
                missing = int(np.count_nonzero(np.isnan(values)))
                if missing:
                    raise ValueError(
                        f"{rname}, record {k + 1}: {missing} missing value{'s' if missing > 1 else ''} (NaN) "
                        f"cannot be packed at density "
                        f"{int(dens[k])} (they would come back as the record's minimum): write with density=1 "
                        f"(--density 1), which keeps them as NaN")
            try:
                writer.write(values, int(steps[k]), rname, int(levels[k]), int(kforms[k]), int(dens[k]))
            except ValueError as e:
                raise ValueError(f"{rname}, record {k + 1}: {not_finite_at(values)}{e}") from None


def not_finite_at(values) -> str:
    """Where the first value of a record (rows south to north) that is not
    a finite number lies, as the start of a message; "" if there is none."""
    bad = np.argwhere(~np.isfinite(values))
    if not bad.size:
        return ""
    j, i = bad[0]
    nj, ni = values.shape
    grid = gaussian_coords(ni, nj)
    where = f"row {j + 1}, column {i + 1}"
    if grid is not None:
        where += f" (lat {grid[0][j]:g}, lon {grid[1][i]:g})"
    more = f" (and {len(bad) - 1} more in the record)" if len(bad) > 1 else ""
    return f"the value {values[j, i]} at {where}{more}: "
