"""Labelled record files as xarray objects, read and written as the program does.

A field is two framed records: a label of eight 64-bit words (kind, step,
name, level, ni, nj, kform, npack) and the data.  Each frame is a 4-byte
little-endian byte count, the payload and the count again.  The kind and the
name are four characters and four blanks, stored byte-reversed.
"""

from __future__ import annotations

import functools
import os
import warnings
from collections import OrderedDict
from dataclasses import dataclass

import numpy as np
import xarray as xr

from . import _core
from ._util import atomic_output, helpers_wanted, numeric_values

_LEVEL_WRAP = 2**32
_LEVEL_MAX = 2**31 - 1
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

    @property
    def density(self) -> int:
        return abs(self.npack)

    @property
    def shape(self) -> tuple[int, int]:
        return (self.nj, self.ni)


def _word_text(raw: bytes) -> str:
    return raw[::-1].decode("latin-1").strip()


def _text_word(text: str) -> bytes:
    return (text.ljust(4)[:4] + "    ").encode("ascii")[::-1]


def scan(path) -> list[Label]:
    """The labels of every record of a labelled record file, in file order.

    Raises ValueError for a file that is not a labelled record file, or one
    cut inside a record."""
    path = os.fspath(path)
    labels = []
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        pos = 0
        while pos < size:
            k = len(labels)
            where = f"{path}: record {k + 1}"
            f.seek(pos)
            head = f.read(72)
            count = int.from_bytes(head[:4], "little", signed=True) if len(head) >= 4 else -1
            if count < 64 or len(head) < 72:
                if k == 0:
                    raise ValueError(f"{path} is not a labelled record file (it does not start with a label)")
                raise ValueError(f"{where}: the label is cut or damaged (byte {pos})")
            f.seek(pos + 4 + count)
            tail = f.read(4)
            if len(tail) < 4 or int.from_bytes(tail, "little", signed=True) != count:
                raise ValueError(f"{where}: the label is cut or damaged (byte {pos})")
            words = np.frombuffer(head, "<i8", 8, 4)
            kind = _word_text(head[4:12])
            name = _word_text(head[20:28])
            level = int(words[3])
            if level > _LEVEL_MAX:
                level -= _LEVEL_WRAP
            pos = pos + 8 + count
            f.seek(pos)
            frame = f.read(4)
            nbytes = int.from_bytes(frame, "little", signed=True) if len(frame) == 4 else -1
            if nbytes < 0:
                raise ValueError(f"{where} ({kind} {name}): the data record is missing or damaged")
            f.seek(pos + 4 + nbytes)
            tail = f.read(4)
            if len(tail) < 4 or int.from_bytes(tail, "little", signed=True) != nbytes:
                raise ValueError(f"{where} ({kind} {name}): the file is cut inside the data record")
            labels.append(Label(kind, int(words[1]), name, level, int(words[4]), int(words[5]),
                                int(words[6]), int(words[7]), pos + 4, nbytes, k))
            pos = pos + 8 + nbytes
    return labels


def _check_grid_label(path, lab: Label) -> None:
    where = f"{path}: record {lab.index + 1} ({lab.name})"
    if lab.density > _MAX_DENSITY:
        raise ValueError(f"{where}: packing density {lab.npack} is beyond 32")
    if lab.ni < 1 or lab.nj < 1 or lab.ni * lab.nj > _core.max_values:
        raise ValueError(f"{where}: a grid of {lab.ni} x {lab.nj} values is not possible")
    need = 8 * _core.data_words(lab.ni * lab.nj, lab.density)
    if lab.nbytes < need:
        raise ValueError(f"{where}: the data record holds {lab.nbytes} bytes, its label needs {need}")


def _read_into(f, lab: Label, out: np.ndarray) -> None:
    """Reads the values of one "GRID" record into out (nj x ni float64, C
    order), exactly as the program reads them."""
    flat = out.reshape(-1)
    if lab.density <= 1:
        got = _core.read_values(f.fileno(), lab.offset, flat, lab.density == 1)
        if got != flat.nbytes:
            raise ValueError(f"record {lab.index + 1} ({lab.name}) is cut short")
        return
    words = np.empty(_core.data_words(flat.size, lab.density), np.int64)
    if _core.read_values(f.fileno(), lab.offset, words.view(np.float64), False) != words.nbytes:
        raise ValueError(f"record {lab.index + 1} ({lab.name}) is cut short")
    try:
        _core.unpack(words, lab.density, flat)
    except ValueError as e:
        raise ValueError(f"record {lab.index + 1} ({lab.name}): {e}") from None


def _read_records(path, labels, shape) -> np.ndarray:
    out = np.empty((len(labels),) + tuple(shape))
    read_into(path, labels, out)
    return out


def read_into(path, labels, out) -> None:
    """The values of "GRID" records (checked labels of one size) into out
    (records x nj x ni, float64, C order), as the program reads them."""
    flat = out.reshape(len(labels), -1)
    with open(path, "rb", buffering=0) as f:
        offsets = np.array([lab.offset for lab in labels], np.int64)
        density = np.array([lab.density for lab in labels], np.int64)
        cut = _core.read_records(f.fileno(), offsets, density, flat, helpers_wanted())
        if cut >= 0:
            lab = labels[cut]
            raise ValueError(f"record {lab.index + 1} ({lab.name}) is cut short")
        for k, lab in enumerate(labels):
            if lab.density > 1:
                _read_into(f, lab, out[k])


def _label_attr(values):
    values = np.asarray(values, np.int64)
    return int(values[0]) if np.all(values == values[0]) else values


@functools.lru_cache(maxsize=32)
def gaussian_grid(nlona: int, nlata: int):
    """lat (south to north) and lon (ending at 360) of a Gaussian grid, made
    once per size (read-only arrays)."""
    lat, lon = _core.gaussian_grid(nlona, nlata)
    lat.flags.writeable = False
    lon.flags.writeable = False
    return lat, lon


def gaussian_coords(nlona: int, nlata: int):
    """gaussian_grid(), or None for sizes no Gaussian grid has."""
    try:
        return gaussian_grid(nlona, nlata)
    except ValueError:
        return None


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


def open_records(path, chunks=None) -> xr.Dataset:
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
    for lab in grids:
        _check_grid_label(path, lab)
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
        rec, lat, lon = "record" + suffix, "lat" + suffix, "lon" + suffix
        values = (_read_records(path, labs, shape) if per_chunk is None
                  else _lazy(path, labs, shape, per_chunk))
        coords = {"step" + suffix: (rec, steps), "level" + suffix: (rec, levels)}
        grid = gaussian_coords(shape[1], shape[0])
        if grid is not None:
            coords[lat] = (lat, grid[0], {"standard_name": "latitude", "units": "degrees_north"})
            coords[lon] = (lon, grid[1], {"standard_name": "longitude", "units": "degrees_east"})
        attrs = {"kind": "GRID", "kform": _label_attr([lab.kform for lab in labs]),
                 "npack": _label_attr([lab.npack for lab in labs])}
        ds[name] = xr.DataArray(values, dims=(rec, lat, lon), coords=coords, attrs=attrs, name=name)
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


def _label_bytes(step, name, level, ni, nj, kform, npack) -> bytes:
    words = np.array([0, step, 0, level, ni, nj, kform, npack], "<i8").tobytes()
    return _text_word("GRID") + words[8:16] + _text_word(name) + words[24:]


def _frame(payload: bytes | memoryview) -> list:
    count = len(payload).to_bytes(4, "little", signed=True)
    return [count, payload, count]


class RecordWriter:
    """Writes "GRID" records one after the other to an open binary file, as
    the program writes them, reusing its buffer from record to record."""

    def __init__(self, f):
        self.f = f
        self._buf = None

    def write(self, values, step=0, name="DATA", level=0, kform=0, density=1):
        """One record; ``density`` is the label's density word (-1 is
        stored as density 1, as the program keeps it)."""
        if not -(2**63) <= level < 2**63 or not -(2**63) <= step < 2**63:
            raise ValueError("step and level must fit in 64 bits")
        nj, ni = values.shape
        flat = np.ascontiguousarray(values, np.float64).reshape(-1)
        npack, density = density, abs(density)
        if density == 0 or (density == 1 and not _core.has_negative_zero(flat)):
            # Stored whole as they are: written straight from the values.
            data = flat
        else:
            words = 8 + _core.data_words(flat.size, density)
            if self._buf is None or self._buf.size != words:
                self._buf = np.empty(words, np.int64)
            _core.pack_into(flat, density, self._buf)
            data = self._buf[8:]
        label = _label_bytes(step, name, level, ni, nj, kform, npack)
        count = data.nbytes.to_bytes(4, "little", signed=True)
        self.f.write(b"".join(_frame(label)) + count)
        self.f.write(memoryview(data).cast("B"))
        self.f.write(count)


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
    and level (coordinates along the other dimensions, or attributes), kform
    (an attribute); the name is ``name`` or the DataArray's name.  With
    ``density`` None, the densities come from the attribute ``npack``.  At
    densities 0 to 4 the bytes are those the program writes for the same label
    and values.  The file is written under a temporary name beside ``path``
    and renamed when whole."""
    if not isinstance(data, xr.DataArray):
        raise TypeError(f"to_records writes an xarray.DataArray, not {type(data).__name__}")
    if data.ndim < 2:
        raise ValueError(f"to_records needs at least two dimensions (rows and columns), not {data.dims}")
    rname = record_name(name if name is not None else data.name)
    numeric_values(data, rname)
    lead = data.dims[:-2]
    nj, ni = data.shape[-2:]
    count = int(np.prod(data.shape[:-2], dtype=np.int64))
    dens = _densities(data, density, lead, count)
    steps = _per_record(data, "step", lead, count, 0, "step")
    levels = _per_record(data, "level", lead, count, 0, "level")
    kforms = _per_record(data, "kform", lead, count, 0, "kform")
    array = data.data.reshape((count, nj, ni)) if count else np.empty((0, nj, ni))
    if not hasattr(array, "dask"):
        array = np.asarray(array, np.float64)
    else:
        array = array.astype(np.float64)
    with atomic_output(path) as f:
        writer = RecordWriter(f)
        for k, values in enumerate(_slices(array, count, nj, ni)):
            writer.write(values, int(steps[k]), rname, int(levels[k]), int(kforms[k]), int(dens[k]))
