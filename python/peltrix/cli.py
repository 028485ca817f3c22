"""The commands: python -m peltrix remap | convert | check | plot."""

from __future__ import annotations

import argparse
import contextlib
import functools
import gc
import io
import logging
import os
import signal
import sys
import threading
import time
import warnings

import numpy as np
import xarray as xr

from . import __version__, records, remap
from . import _core
from ._util import atomic_output, atomic_path, same_file, seekable_input
from .netcdf import ocean_fields, open_netcdf, write_netcdf
from .ocean import open_ocean
from .remap import Remapper, _AtmosLayout

PROG = "peltrix-py"
CONSERVATION_TOLERANCE = 1e-12
SINGLE_TOLERANCE = 1e-6


class CommandError(Exception):
    """A fault of the command line, reported in one line with status 2."""


class Stopped(BaseException):
    """A stop signal (SIGINT, SIGTERM, SIGHUP) received: raised where the
    command is, so that every write in progress removes its temporary file
    on the way out."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def say(line) -> None:
    """One line on standard error, if there is one to write on."""
    if sys.stderr is None:
        return
    with contextlib.suppress(OSError, ValueError):
        sys.stderr.write(line + "\n")
        sys.stderr.flush()


# ------------------------------------------------------------------ inputs


def is_netcdf(path) -> bool:
    seekable_input(path)
    with open(path, "rb") as f:
        magic = f.read(4)
    return magic[:3] == b"CDF" or magic == b"\x89HDF"


def open_fields(path, chunks=None) -> xr.Dataset:
    """Records or CF netCDF fields, lazily with ``chunks`` records per chunk."""
    if is_netcdf(path):
        ds = open_netcdf(path)
        if chunks:
            lead = {d: chunks for v in ds.data_vars.values() for d in v.dims[:1] if v.ndim > 2}
            ds = ds.chunk(lead)
        return ds
    return records.open_records(path, chunks=chunks)


def field_variables(ds: xr.Dataset, variable=None, points=False) -> list[str]:
    """The fields of ``ds``: its variables of two or more dimensions and,
    with ``points``, those on the points of an unstructured grid (a record
    of one field on such a grid has one dimension)."""
    if variable is not None:
        if variable not in ds.data_vars:
            raise CommandError(f"no variable {variable!r} (there are: {', '.join(map(str, ds.data_vars))})")
        return [variable]
    names = [n for n, v in ds.data_vars.items()
             if v.ndim >= 2 or (points and v.ndim == 1 and records.as_rows(v) is not v)]
    if not names:
        raise CommandError("no field of two or more dimensions" + (" or on points" if points else ""))
    return names


def ocean_grid(args) -> xr.Dataset:
    """The ocean grid of --ocean, its variables named by --lon-name,
    --lat-name, --area-name and --mask-name where given."""
    paths = args.ocean
    if len(paths) not in (1, 4):
        raise CommandError("--ocean takes one netCDF file or the four record files LON LAT AREA MASK")
    names = {k: getattr(args, k, None) for k in ("lon_name", "lat_name", "area_name", "mask_name")}
    if len(paths) == 4 and any(v is not None for v in names.values()):
        given = ", ".join("--" + k.replace("_", "-") for k, v in names.items() if v is not None)
        raise CommandError(f"{given}: variable names are for one netCDF ocean file, not the four record files")
    for path in paths:
        seekable_input(path)
    return open_ocean(*paths, **names) if len(paths) == 1 else open_ocean(*paths)


def ocean_source(args):
    """A picklable call that reads the ocean grid of --ocean, from any
    working directory: a worker process reads the grid with it rather than
    receive its arrays."""
    paths = [os.path.abspath(p) for p in args.ocean]
    if len(paths) == 1:
        names = {k: getattr(args, k, None) for k in ("lon_name", "lat_name", "area_name", "mask_name")}
        return functools.partial(open_ocean, *paths, **names)
    return functools.partial(open_ocean, *paths)


def make_remapper(args, ocean) -> Remapper:
    return Remapper(ocean, method=args.method, conserve=args.conserve, wind=args.wind,
                    lower=args.lower, upper=args.upper)


# --------------------------------------------------------------- progress


class Progress:
    """Records done, records per second, on standard error when it is a
    terminal; nothing otherwise."""

    def __init__(self, total, label):
        self.total, self.label = total, label
        self.done = 0
        self.start = self.shown = time.monotonic()
        self.on = sys.stderr is not None and sys.stderr.isatty()

    def add(self, n):
        self.done += n
        now = time.monotonic()
        if self.on and (now - self.shown >= 0.2 or self.done >= self.total):
            self.shown = now
            rate = self.done / max(now - self.start, 1e-9)
            width = 30
            fill = int(width * self.done / max(self.total, 1))
            sys.stderr.write(f"\r{self.label} [{'#' * fill}{'.' * (width - fill)}] "
                             f"{self.done}/{self.total} records, {rate:.0f}/s")
            sys.stderr.flush()

    def close(self):
        if self.on and self.done:
            sys.stderr.write("\n")


# ----------------------------------------------------------------- writing


def _encode(f, values, steps, levels, kforms, dens, name) -> None:
    """Writes a block of remapped records."""
    values = np.asarray(values)
    writer = records.RecordWriter(f)
    for k in range(values.shape[0]):
        try:
            writer.write(values[k], int(steps[k]), name, int(levels[k]), int(kforms[k]), int(dens[k]))
        except ValueError as e:
            raise ValueError(f"{name}, step {int(steps[k])}, level {int(levels[k])}: "
                             f"{records.not_finite_at(values[k])}{e}") from None


def _encode_at(values, steps, levels, kforms, dens, name, path, offset) -> int:
    """A block's records written into the output at their offset (on a
    worker); the bytes written."""
    with open(path, "r+b") as f:
        f.seek(offset)
        _encode(f, values, steps, levels, kforms, dens, name)
        return f.tell() - offset


def _record_bytes(nwds, density) -> int:
    # Label record and data record, each framed by its count before and after.
    return 8 + 64 + 8 + 8 * _core.data_words(nwds, abs(int(density)))


def write_records(out: xr.Dataset, path, density, client, progress, chunk):
    """Writes every variable of ``out`` as records, block by block: in this
    process, or on the workers of ``client``, each of which writes its
    blocks straight into the output at their offsets (the sizes of records
    follow from their labels)."""
    import dask

    blocks = []  # (records, values block, label words..., record name, offset)
    offset = 0
    for name, da in out.data_vars.items():
        rname = records.record_name(name)
        da = records.as_rows(da)
        steps, levels, kforms, dens = records.label_words(da, density)
        values = records.record_values(da)
        count, nj, ni = values.shape
        if not hasattr(values, "dask"):
            import dask.array as dsa
            values = dsa.from_array(values, chunks=(chunk, nj, ni))
        starts = np.cumsum((0,) + values.chunks[0])
        for d in np.unique(dens):
            records.check_record_bytes(ni, nj, d, rname)
        sizes = [_record_bytes(ni * nj, d) for d in dens]
        for b in range(values.numblocks[0]):
            s, e = starts[b], starts[b + 1]
            blocks.append((e - s, values.blocks[b], steps[s:e], levels[s:e], kforms[s:e], dens[s:e], rname, offset))
            offset += sum(sizes[s:e])
    with atomic_path(path) as tmp:
        if client is None:
            with open(tmp, "wb") as f:
                for n, block, *labels, _ in blocks:
                    _encode(f, block.compute(scheduler="sync"), *labels)
                    progress.add(n)
            return
        with open(tmp, "wb") as f:
            f.truncate(offset)
        futures = client.compute([dask.delayed(_encode_at)(*b[1:-1], tmp, b[-1]) for b in blocks])
        _await_blocks(futures, [b[0] for b in blocks], progress)


def _await_blocks(futures, counts, progress):
    """Waits for the blocks in order, counting their records done; a failed
    block raises its error here and the rest are cancelled."""
    from distributed import wait

    try:
        for n, fut in zip(counts, futures):
            wait(fut)
            fut.result()
            progress.add(n)
    finally:
        for fut in futures:
            fut.cancel()


# The command line, for the history of the netCDF files written.
_COMMAND = PROG


def write_output(out: xr.Dataset, path, density, client, progress, chunk, ocean=None, source=None):
    if str(path).endswith(".nc"):
        total = sum(int(np.prod(records.as_rows(v).shape[:-2])) for v in out.data_vars.values())
        write_netcdf(ocean_fields(out, ocean, source).compute(), path, _COMMAND)
        progress.add(total)
    else:
        write_records(out, path, density, client, progress, chunk)


# ---------------------------------------------------------------- commands


def _into_folder(inputs, output) -> bool:
    return len(inputs) > 1 or os.path.isdir(output) or output.endswith(os.sep)


def _outputs(inputs, output):
    """The output of each input: OUT itself, or the input's name in the
    folder OUT.  Two inputs of one name would write one output, the second
    over the first: refused before anything is written."""
    if not _into_folder(inputs, output):
        return [output]
    if os.path.exists(output) and not os.path.isdir(output):
        raise CommandError(f"with several inputs, the output {output} must be a folder")
    outputs, seen = [], {}
    for inp in inputs:
        out = os.path.join(output, os.path.basename(inp))
        if out in seen:
            raise CommandError(f"the inputs {seen[out]} and {inp} would both be written to {out}: refused "
                               f"(rename one, or remap them into different folders)")
        seen[out] = inp
        outputs.append(out)
    return outputs


def _refuse_same(outputs, inputs):
    for out in outputs:
        for inp in inputs:
            if same_file(out, inp):
                raise CommandError(f"the output {out} is the input {inp}: refused")


@contextlib.contextmanager
def _client(args):
    """A Dask client: of a new local cluster (--workers) or of a running
    scheduler (--scheduler).  Its own messages (a task's failure, as each
    worker saw it, a worker lost, the cluster closing) are silenced: the
    command reports the outcome in one line."""
    if args.workers is None and args.scheduler is None:
        yield None
        return
    import dask
    from distributed import Client, LocalCluster
    from distributed.utils import silence_logging

    quiet = logging.CRITICAL
    old = silence_logging(quiet)
    # The event loop's own report of a task of the cluster's left failed (a
    # stop in the middle of a message) is no concern of the user's either.
    loop_log = logging.getLogger("asyncio")
    loop_level = loop_log.level
    loop_log.setLevel(quiet)
    try:
        if args.scheduler is not None:
            with Client(args.scheduler) as client:
                yield client
            return
        if args.workers < 1:
            raise CommandError("--workers must be 1 or more")
        # No dashboard; the scheduler's HTTP server on a free port (not
        # 8787, which another cluster on the machine may hold, with a warning).
        with _quiet_workers():
            with _ignoring_sigint():
                method = _worker_start_method()
            with dask.config.set({"distributed.worker.multiprocessing-method": method}):
                with _ignoring_sigint():
                    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                           dashboard_address=None, scheduler_kwargs={"dashboard_address": ":0"},
                                           silence_logs=quiet)
                with cluster, Client(cluster) as client:
                    yield client
    finally:
        gc.collect()  # such a task is reported when it is collected
        loop_log.setLevel(loop_level)
        if old is not None:
            silence_logging(old)


# The fork server this module started (its process id), if any.
_FORK_SERVER = None


def _worker_start_method() -> str:
    """How the worker processes of --workers start: forked from a server
    process that has imported the package once ("forkserver"), where the
    system has one and the process holds no server of other code's.  Such a
    worker starts without importing anything, and ends without a Python
    interpreter's teardown (a second or more on a loaded machine, which a
    worker started afresh ("spawn") spends while the cluster closes).  The
    server is started here, called where the workers' standard streams are
    /dev/null and SIGINT is ignored (see _quiet_workers and
    _ignoring_sigint): the workers it forks get both from it, as workers
    started from this process would."""
    global _FORK_SERVER
    import multiprocessing
    from multiprocessing import forkserver

    if "forkserver" not in multiprocessing.get_all_start_methods():
        return "spawn"
    server = getattr(forkserver, "_forkserver", None)
    running = getattr(server, "_forkserver_pid", None)
    if server is None or (running is not None and running != _FORK_SERVER):
        return "spawn"
    multiprocessing.get_context("forkserver").set_forkserver_preload(["distributed", __name__])
    forkserver.ensure_running()
    _FORK_SERVER = server._forkserver_pid
    return "forkserver"


@contextlib.contextmanager
def _quiet_workers():
    """While the cluster lives, its worker processes (restarted ones
    included) write on /dev/null: a worker's last words (a traceback as it
    is closed mid-task) are no concern of the user's, the command reports
    the run's outcome itself, in one line.  Workers are started from this
    process (or from the fork server it starts meanwhile, see
    _worker_start_method) and keep its descriptors 1 and 2, so for that time
    these are /dev/null here too, and sys.stdout and sys.stderr, where they
    are those descriptors, are moved to copies of them."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    moved = []
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        for fd, name in ((1, "stdout"), (2, "stderr")):
            stream = getattr(sys, name)
            with contextlib.suppress(AttributeError, OSError, ValueError):
                stream.flush()
            copy = os.dup(fd)
            on_fd = False
            with contextlib.suppress(AttributeError, OSError, ValueError, io.UnsupportedOperation):
                on_fd = stream.fileno() == fd
            if on_fd:
                setattr(sys, name, open(copy, "w", buffering=1, encoding=stream.encoding, errors="backslashreplace",
                                        closefd=False))
            moved.append((fd, name, stream, copy, on_fd))
            os.dup2(null, fd)
        yield
    finally:
        for fd, name, stream, copy, on_fd in moved:
            if on_fd:
                with contextlib.suppress(OSError, ValueError):
                    getattr(sys, name).close()
                setattr(sys, name, stream)
            os.dup2(copy, fd)
            os.close(copy)
        os.close(null)


@contextlib.contextmanager
def _ignoring_sigint():
    """Worker processes started in this block ignore SIGINT (they keep it
    ignored from their start): Ctrl-C at a terminal reaches every process of
    the command, and the command alone is to answer it, closing the cluster
    and the output in order."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    old = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, old)


# ------------------------------------------- records to records, in blocks

# Arrays a process reuses from block to block, so that a long run touches
# new memory once.
_BUFFERS: dict = {}


def _buffer(key, shape):
    """The first shape[0] records of the buffer ``key``, made or grown to
    hold them."""
    array = _BUFFERS.get(key)
    if array is None or array.shape[1:] != shape[1:] or array.shape[0] < shape[0]:
        array = _BUFFERS[key] = np.empty(shape)
    return array[:shape[0]]


def _blocks(count, chunk, slots):
    """The bounds of the blocks of ``count`` records: at most ``chunk``
    records each, their sizes differing by one at most, and as many blocks
    as ``slots`` tasks run at a time can share evenly (a multiple of slots,
    where there are records enough): no worker is left with a block more
    than another at the end."""
    n = max(1, -(-count // chunk))
    if slots > 1:
        n = max(n, min(count, -(-n // slots) * slots))
    base, extra = divmod(count, n)
    bounds = [0]
    for k in range(n):
        bounds.append(bounds[-1] + base + (k < extra))
    return bounds


def _slots(client) -> int:
    """How many tasks the cluster of ``client`` runs at a time (1 without one)."""
    if client is None:
        return 1
    return max(1, sum(client.nthreads().values()))


def _remap_block_at(src, labels, first, geometry, cols, out_path, offset, name, dens) -> int:
    """One block of records: read from the record file ``src``, remapped,
    packed and written into ``out_path`` at ``offset`` (in this process or on
    a worker); the bytes written."""
    lab = labels[0]
    fields = _buffer("in", (len(labels), lab.nj, lab.ni))
    records.read_into(src, labels, fields)
    out = _buffer("out", (len(labels),) + geometry.ocean_shape)
    remap.run_engine(geometry, fields, out, first, f"{src}: {name}")
    if cols is not None:
        out = out[..., cols]
    with open(out_path, "r+b") as f:
        f.seek(offset)
        writer = records.RecordWriter(f)
        for k, lab in enumerate(labels):
            writer.write(out[k], lab.step, name, lab.level, lab.kform, int(dens[k]))
        return f.tell() - offset


def remap_records(src, out_path, remapper, variables, density, client, chunk, progress):
    """Labelled records remapped into labelled records, block by block, each
    block read, remapped, packed and written at its offset by one task: in
    this process, or on the workers of ``client``."""
    labels = records.scan(src)
    slots = _slots(client)
    grids = [lab for lab in labels if lab.kind == "GRID"]
    names = list(dict.fromkeys(lab.name for lab in grids))
    if variables is not None:
        names = [n for n in names if n in variables]
    jobs, offset = [], 0
    for name in names:
        labs = [lab for lab in grids if lab.name == name]
        for lab in labs:
            records._check_grid_label(src, lab)
            records._check_gaussian_rows(src, lab)
            if lab.shape != labs[0].shape:
                raise ValueError(f"{src}: record {lab.index + 1} ({name}) is not of the size of the first")
        nj, ni = labs[0].shape
        field = xr.DataArray(np.empty((0, nj, ni)), dims=("record", "lat", "lon"),
                             coords=dict(zip(("lat", "lon"), records.gaussian_grid(ni, nj))))
        atmos = remap._AtmosLayout(field)
        geometry, layout = remapper.geometry(atmos.nlona, atmos.nlata)
        if density is None:
            # As the program writes them: the input's densities, at most 4.
            dens = np.array([records.written_npack(lab.npack) for lab in labs], np.int64)
        else:
            dens = records._densities(xr.DataArray(np.empty((len(labs), 0, 0))), density, ("dim_0",), len(labs))
        rname = records.record_name(name)
        ny, nx = remapper._ocean[0].shape
        for d in np.unique(dens):
            records.check_record_bytes(nx, ny, d, rname)
        bounds = _blocks(len(labs), chunk, slots)
        for start, stop in zip(bounds[:-1], bounds[1:]):
            part = labs[start:stop]
            jobs.append((len(part), (os.fspath(src), part, start, geometry, layout.cols, None, offset, rname,
                                     dens[start:stop])))
            offset += sum(_record_bytes(ny * nx, d) for d in dens[start:stop])
    with atomic_path(out_path) as tmp:
        with open(tmp, "wb") as f:
            f.truncate(offset)
        if client is None:
            for n, job in jobs:
                _remap_block_at(*job[:5], tmp, *job[6:])
                progress.add(n)
            return
        scattered = {}
        futures = []
        for n, job in jobs:
            geometry = job[3]
            if geometry.token not in scattered:
                scattered[geometry.token] = remap._scattered(geometry) or geometry
            futures.append(client.submit(_remap_block_at, *job[:3], scattered[geometry.token], *job[4:5], tmp,
                                         *job[6:], pure=False))
        _await_blocks(futures, [n for n, _ in jobs], progress)


def cmd_remap(args) -> int:
    ocean = ocean_grid(args)
    remapper = make_remapper(args, ocean)
    remapper._ocean_source = ocean_source(args)
    outputs = _outputs(args.inputs, args.output)
    _refuse_same(outputs, list(args.inputs) + list(args.ocean))
    if args.chunk < 1:
        raise CommandError("--chunk must be 1 or more")
    if _into_folder(args.inputs, args.output):
        os.makedirs(args.output, exist_ok=True)
    with _client(args) as client:
        for inp, out in zip(args.inputs, outputs):
            if not is_netcdf(inp) and not str(out).endswith(".nc"):
                count = sum(1 for lab in records.scan(inp) if lab.kind == "GRID"
                            and (args.variable is None or lab.name == args.variable))
                if count == 0:
                    raise CommandError(f"{inp}: no GRID record" + (f" of {args.variable}" if args.variable else ""))
                progress = Progress(count, os.path.basename(out))
                try:
                    remap_records(inp, out, remapper, None if args.variable is None else [args.variable],
                                  args.density, client, args.chunk, progress)
                finally:
                    progress.close()
                continue
            ds = open_fields(inp, chunks=args.chunk)
            names = field_variables(ds, args.variable)
            if client is not None:
                # Blocks that the workers share evenly.
                count = max(ds[n].shape[0] if ds[n].ndim > 2 else 1 for n in names)
                size = int(max(np.diff(_blocks(count, args.chunk, _slots(client)))))
                if size != args.chunk:
                    ds = open_fields(inp, chunks=size)
            result = xr.Dataset({n: remapper(ds[n]) for n in names}, attrs=ds.attrs)
            total = sum(int(np.prod(ds[n].shape[:-2])) for n in names)
            progress = Progress(total, os.path.basename(out))
            try:
                write_output(result, out, args.density, client, progress, args.chunk, ocean, ds)
            except ValueError as e:
                raise ValueError(f"{inp}: {e}") from None
            finally:
                progress.close()
    return 0


def _without_repeat(da: xr.DataArray) -> xr.DataArray:
    """A Gaussian field without its repeat column at 360 when that column
    holds, in every record, the values of the first (as netCDF files of the
    field have it); with it otherwise, so that no value is lost."""
    if "lon" not in da.dims or "lon" not in da.coords or da.sizes["lon"] < 3:
        return da
    lon = da["lon"].values
    if not (lon[0] == 0.0 and lon[-1] == 360.0):
        return da
    values = np.asarray(da.values)
    first, last = values[..., 0], values[..., -1]
    if np.array_equal(first.view(np.uint64) if first.dtype == np.float64 else first,
                      last.view(np.uint64) if last.dtype == np.float64 else last):
        return da.isel(lon=slice(0, -1))
    return da


def _single_field(da: xr.DataArray) -> xr.DataArray:
    """A field of one record with the default label (step 0, level 0), as
    a field without time or level is written, without its record dimension."""
    lead = da.dims[:-2]
    if len(lead) != 1 or not str(lead[0]).startswith("record") or da.sizes[lead[0]] != 1:
        return da
    labels = [c for c in da.coords.values() if c.dims == lead]
    if any(np.asarray(c.values).reshape(-1)[0] != 0 for c in labels):
        return da
    return da.isel({lead[0]: 0}, drop=True)


def _land_as_written(ds: xr.Dataset) -> xr.Dataset:
    """Fields on an ocean grid whose land (weight ``mask`` 0) is missing, as
    netCDF output holds them, with land 0 as the program's records hold it."""
    if "mask" not in ds.variables or ds["mask"].ndim not in (1, 2):
        return ds
    land = ds["mask"] == 0
    k = land.ndim
    ds = ds.copy()
    for name, da in ds.data_vars.items():
        if name not in ("mask", "area") and da.ndim >= k and da.dims[-k:] == land.dims:
            attrs = dict(da.attrs)
            ds[name] = da.where(~(land & da.isnull()), 0.0)
            ds[name].attrs = attrs
    return ds


def cmd_convert(args) -> int:
    _refuse_same([args.output], [args.input] + list(args.ocean or []))
    ocean = ocean_grid(args) if args.ocean else None
    if is_netcdf(args.input):
        ds = open_fields(args.input, chunks=args.chunk)
    else:
        ds = records.open_records(args.input, chunks=args.chunk, ocean=ocean)
    if str(args.output).endswith(".nc"):
        names = field_variables(ds, args.variable, points=True)
        out = xr.Dataset({n: _single_field(_without_repeat(ds[n].compute())) for n in names}, attrs=ds.attrs)
        write_netcdf(ocean_fields(out, ocean).compute(), args.output, _COMMAND)
    else:
        names = [n for n in field_variables(ds, args.variable, points=True) if n not in ("mask", "area") or args.variable]
        out = _land_as_written(ds)[names]
        write_records(out, args.output, args.density, None, Progress(0, ""), args.chunk)
    return 0


def cmd_check(args) -> int:
    ocean = ocean_grid(args)
    remapper = make_remapper(args, ocean)
    atm = open_fields(args.atm)
    res = open_fields(args.out)
    names = field_variables(atm, args.variable)
    mask = ocean["mask"].values
    area = ocean["area"].values
    # The points whose areas count: not those at the place of an earlier
    # point (a repeat column, halo columns, a fold's copies).
    from . import _core

    counted = ~_core.ocean_copies(np.ascontiguousarray(ocean["lon"].values, np.float64),
                                  np.ascontiguousarray(ocean["lat"].values, np.float64))
    failed = False
    tolerance = CONSERVATION_TOLERANCE
    print(f"{'record':>6} {'variable':>8} {'atm min':>12} {'atm max':>12} {'out min':>12} {'out max':>12} "
          f"{'atm amount':>14} {'ocean integral':>14} {'rel diff':>9} {'at limit':>8}")
    for name in names:
        if name not in res.data_vars:
            raise CommandError(f"{args.out} has no variable {name}")
        a = atm[name]
        layout = _AtmosLayout(a)
        nlona, nlata, atmos_lat, lon0 = layout.grid()
        geometry, _ = remapper.geometry(nlona, nlata, atmos_lat, lon0)
        fields = np.asarray(layout.fields(a.values), np.float64).reshape((-1, nlata, nlona))
        single = np.dtype(res[name].dtype) == np.float32
        outs = np.asarray(res[name].values, np.float64)
        if mask.ndim == 1 and outs.ndim >= 2 and outs.shape[-2] == 1:
            outs = outs[..., 0, :]  # records of one row
        outs = outs.reshape((-1,) + outs.shape[-mask.ndim:])
        if outs.shape[1:] == mask.shape:
            # Land missing, as netCDF output has it: 0 as the program writes it.
            outs = np.where(np.isnan(outs) & (mask == 0), 0.0, outs)
        if outs.shape[1:] != mask.shape or outs.shape[0] != fields.shape[0]:
            raise CommandError(f"{args.out}: {name} holds {outs.shape[0]} records of "
                               f"{' x '.join(map(str, outs.shape[:0:-1]))}; expected {fields.shape[0]} of "
                               f"{' x '.join(map(str, mask.shape[::-1]))}")
        sea = mask > 0
        for k in range(fields.shape[0]):
            amount = _core.ocean_amount(nlona, nlata, *geometry._arrays(), np.ascontiguousarray(fields[k]),
                                        remapper.wind, atmos_lat=atmos_lat, lon0=lon0)
            integral = float(np.sum(outs[k][counted] * area[counted]))
            rel = abs(integral - amount) / abs(amount) if amount != 0 else abs(integral)
            held = 0
            for limit in (remapper.lower, remapper.upper):
                if limit is not None:
                    held += int(np.count_nonzero(sea & (outs[k] == limit * mask)))
            ov = outs[k][sea]
            omin, omax = (float(ov.min()), float(ov.max())) if ov.size else (np.nan, np.nan)
            print(f"{k + 1:>6} {name:>8} {np.nanmin(fields[k]):>12.6g} {np.nanmax(fields[k]):>12.6g} "
                  f"{omin:>12.6g} {omax:>12.6g} {amount:>14.8g} {integral:>14.8g} {rel:>9.2e} {held:>8}")
            if single:
                # Values kept in single precision hold about 7 digits.
                tolerance = max(tolerance, SINGLE_TOLERANCE)
            if remapper.conserve and not rel <= tolerance:
                failed = True
    if remapper.conserve:
        print("conserving run: " + (f"OFF by more than {tolerance:g} relative" if failed
                                    else f"every record within {tolerance:g}"))
    return 1 if failed else 0


def cmd_weights(args) -> int:
    from . import weights as wfiles

    ocean = ocean_grid(args)
    remapper = make_remapper(args, ocean)
    atm = open_fields(args.atm)
    names = field_variables(atm, args.variable)
    da = atm[names[0]]
    w = remapper.weights(da)
    ydim, xdim = da.dims[-2:]
    if ydim in da.coords and xdim in da.coords:
        lat, lon = da[ydim].values, da[xdim].values
    else:
        from .records import gaussian_grid

        lat, lon = gaussian_grid(da.shape[-1], da.shape[-2])
    ocean_files = " ".join(str(o) for o in args.ocean)
    wfiles.write(args.output, w, args.format, (lat, lon),
                 (ocean["lon"].values, ocean["lat"].values, ocean["mask"].values, ocean["area"].values),
                 remapper.method, (str(args.atm), ocean_files), _COMMAND)
    print(f"{args.output}: {w.nnz} weights, {w.shape[0]} ocean points by {w.shape[1]} atmosphere values "
          f"({args.format.upper()} format, {os.path.getsize(args.output)} bytes)")
    return 0


def _plot_grid(args, ds, da, values):
    """The coordinates of a record's values for a map, and its ocean weight
    (None where unknown): from --ocean, else from the file."""
    ydim, xdim = (None,) * (2 - min(da.ndim, 2)) + da.dims[-2:]
    mask = None
    if args.ocean:
        ocean = ocean_grid(args)
        if ocean["mask"].size != values.size:
            raise CommandError(f"the ocean grid is {' x '.join(map(str, ocean['mask'].shape[::-1]))}, the field "
                               f"{values.shape[1]} x {values.shape[0]}")
        return (ocean["lon"].values.reshape(values.shape), ocean["lat"].values.reshape(values.shape),
                ocean["mask"].values.reshape(values.shape))
    if "mask" in ds.variables and ds["mask"].dims == (ydim, xdim) and ds["mask"].name != da.name:
        mask = np.asarray(ds["mask"].values, np.float64)
    if "lon" in da.coords and "lat" in da.coords and da["lon"].dims == (ydim, xdim):
        return da["lon"].values, da["lat"].values, mask
    if "lon" in da.coords and "lat" in da.coords and da["lon"].ndim == 1 and da["lon"].dims == da["lat"].dims \
            and da["lon"].dims[0] == xdim:
        # Unstructured: one coordinate pair per point along one dimension.
        if mask is None and "mask" in ds.variables and ds["mask"].dims == (xdim,):
            mask = np.asarray(ds["mask"].values, np.float64).reshape(values.shape)
        return (da["lon"].values.reshape(values.shape), da["lat"].values.reshape(values.shape), mask)
    if xdim in da.coords and ydim in da.coords:
        x, y = np.meshgrid(da[xdim].values, da[ydim].values)
        return x, y, mask
    x, y = np.meshgrid(np.arange(values.shape[1]), np.arange(values.shape[0]))
    return x, y, mask


def _regular(x, y) -> bool:
    """Whether the points form rows and columns that a mesh can draw."""
    if min(x.shape) < 2:
        return False
    return bool(np.all(np.isfinite(x)) and np.all(np.isfinite(y)))


def cmd_plot(args) -> int:
    _refuse_same([args.output], [args.file] + list(args.ocean or []))
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    ds = open_fields(args.file)
    name = field_variables(ds, args.variable, points=True)[0]
    da = ds[name]
    count = int(np.prod(da.shape[:-2], dtype=np.int64))
    if not 1 <= args.record <= max(count, 1):
        raise CommandError(f"--record must be from 1 to {count}")
    last = da.dims[-1]
    if "lon" in da.coords and "lat" in da.coords and da["lon"].dims == da["lat"].dims == (last,):
        # Points of an unstructured grid: the records are along the other dimensions.
        count = int(np.prod(da.shape[:-1], dtype=np.int64))
        if not 1 <= args.record <= max(count, 1):
            raise CommandError(f"--record must be from 1 to {count}")
        values = np.asarray(da.values, np.float64).reshape((-1, 1, da.shape[-1]))[args.record - 1]
    else:
        values = np.asarray(da.values, np.float64).reshape((-1,) + da.shape[-2:])[args.record - 1]
    x, y, mask = _plot_grid(args, ds, da, values)
    x, y = np.asarray(x, np.float64), np.asarray(y, np.float64)
    # Colours over ocean points only: land (weight 0) and missing values are
    # left out of the scale and drawn grey.
    hidden = ~np.isfinite(values)
    if mask is not None:
        hidden |= ~(mask > 0)
    shown = np.ma.masked_where(hidden, values)
    degrees = bool(np.nanmax(np.abs(y)) <= 90.0) if y.size else False
    width = float(np.nanmax(x) - np.nanmin(x)) if x.size else 1.0
    height = float(np.nanmax(y) - np.nanmin(y)) if y.size else 1.0
    ratio = min(max(height / width, 0.25), 1.5) if width > 0 and height > 0 else 0.5
    fig, ax = plt.subplots(figsize=(10, 10 * ratio * 0.85 + 1.4), dpi=100)
    ax.set_facecolor("0.82")
    low, high = args.range if args.range else (None, None)
    if _regular(x, y):
        art = ax.pcolormesh(x, y, shown, cmap="viridis", shading="nearest", vmin=low, vmax=high)
    else:
        ax.set_facecolor("white")
        keep = ~hidden.reshape(-1)
        ax.scatter(x.reshape(-1)[~keep], y.reshape(-1)[~keep], s=4, c="0.6", linewidths=0)
        art = ax.scatter(x.reshape(-1)[keep], y.reshape(-1)[keep], c=values.reshape(-1)[keep], s=6, cmap="viridis",
                         vmin=low, vmax=high, linewidths=0)
        ax.set_xlim(np.nanmin(x), np.nanmax(x))
        ax.set_ylim(np.nanmin(y), np.nanmax(y))
    if degrees:
        ax.set_aspect("equal")
    units = args.units or da.attrs.get("units")
    # A colour bar as tall as the map.
    bar = fig.colorbar(art, ax=ax, fraction=0.046 * ratio, pad=0.02)
    bar.set_label(f"{name} ({units})" if units else f"{name} (units unknown: give --units)")
    if degrees:
        ax.set_xlabel("longitude (degrees east)")
        ax.set_ylabel("latitude (degrees north)")
    label = f"{name}, record {args.record}"
    lead = da.dims[0] if da.ndim > 2 else None
    if lead is not None and lead in da.coords and np.dtype(da[lead].dtype).kind == "M":
        label += f" ({np.datetime_as_string(da[lead].values.reshape(-1)[args.record - 1], unit='h')})"
    elif "step" in da.coords and da["step"].ndim == 1 and da["step"].size == count:
        label += f" (step {int(da['step'].values[args.record - 1])})"
    ax.set_title(args.title or f"{os.path.basename(args.file)}: {label}")
    fig.tight_layout()
    with atomic_output(args.output) as f:
        fig.savefig(f, format="png")
    plt.close(fig)
    return 0


# -------------------------------------------------------------------- main


def _ocean_names(p):
    for what, help in (("lon", "longitudes"), ("lat", "latitudes"), ("area", "cell areas (the bilinear method's "
                       "land fill, conservation and limits use them; the tile method needs none)"),
                       ("mask", "ocean weights (1 ocean, 0 land; without one, the areas' missing values mark "
                       "land)")):
        p.add_argument(f"--{what}-name", metavar="NAME", help=f"the netCDF ocean file's variable of {help}")


def _method_options(p):
    p.add_argument("--ocean", nargs="+", required=True, metavar="OCEAN",
                   help="one netCDF grid file, or the four record files LON LAT AREA MASK")
    _ocean_names(p)
    p.add_argument("--method", choices=("bilinear", "tile"), default="bilinear")
    group = p.add_mutually_exclusive_group()
    group.add_argument("--conserve", action="store_true", help="conservation correction (bilinear)")
    group.add_argument("--wind", action="store_true", help="ocean weights of velocity points (bilinear)")
    p.add_argument("--lower", type=float, help="lower limit (bilinear)")
    p.add_argument("--upper", type=float, help="upper limit (bilinear)")
    p.add_argument("--variable", help="the variable to take (default: every field)")


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(prog=PROG, description="Remap atmosphere fields onto an ocean grid, convert "
                                  "labelled records and netCDF, check and plot.")
    top.add_argument("--version", action="version", version=f"peltrix {__version__}")
    sub = top.add_subparsers(dest="command", required=True)

    p = sub.add_parser("remap", help="remap fields onto an ocean grid")
    p.add_argument("inputs", nargs="+", metavar="ATM", help="netCDF (CF, Gaussian or regular grid) or labelled record files")
    p.add_argument("-o", "--output", required=True, metavar="OUT",
                   help="OUT.nc for CF netCDF, otherwise labelled records; a folder for several inputs")
    _method_options(p)
    p.add_argument("--density", type=int, help="packing density of the records written, 0 to 4 "
                   "(default: the input record's, 1 for netCDF input)")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, metavar="N", help="start N local worker processes")
    where.add_argument("--scheduler", metavar="ADDRESS", help="join a running Dask scheduler")
    p.add_argument("--chunk", type=int, default=8, metavar="N", help="records per task (default 8)")
    p.set_defaults(run=cmd_remap)

    p = sub.add_parser("convert", help="labelled records to CF netCDF (OUT ending in .nc) and back")
    p.add_argument("input", metavar="IN")
    p.add_argument("output", metavar="OUT")
    p.add_argument("--variable")
    p.add_argument("--density", type=int, help="packing density of records written (default: the attribute "
                   "npack, or 1)")
    p.add_argument("--ocean", nargs="+", metavar="OCEAN",
                   help="the ocean grid of records on it (netCDF file or LON LAT AREA MASK): its coordinates, "
                   "land missing in netCDF (records hold no coordinates)")
    _ocean_names(p)
    p.add_argument("--chunk", type=int, default=8, help=argparse.SUPPRESS)
    p.set_defaults(run=cmd_convert)

    p = sub.add_parser("check", help="amounts, ranges and limits of a remapping, record by record")
    p.add_argument("atm", metavar="ATM")
    p.add_argument("out", metavar="OUT")
    _method_options(p)
    p.set_defaults(run=cmd_check)

    p = sub.add_parser("weights", help="the remapping's weights as an ESMF or SCRIP weight file (linear "
                       "methods: tile, bilinear, bilinear with --wind)")
    p.add_argument("atm", metavar="ATM_GRID", help="a field on the atmosphere grid (netCDF or records), in the "
                   "order the weights will be applied to")
    p.add_argument("-o", "--output", required=True, metavar="MAP.nc")
    p.add_argument("--format", choices=("esmf", "scrip"), default="esmf",
                   help="ESMF offline weight file (default; ncremap -m, xESMF, ESMF couplers) or SCRIP "
                   "remapping file (cdo remap, OASIS)")
    _method_options(p)
    p.set_defaults(run=cmd_weights)

    p = sub.add_parser("plot", help="a map of one record as a PNG")
    p.add_argument("file", metavar="FILE")
    p.add_argument("--record", type=int, default=1, help="the record, from 1 (default 1)")
    p.add_argument("--variable")
    p.add_argument("--ocean", nargs="+", metavar="OCEAN", help="the ocean grid of the file: coordinates and land")
    _ocean_names(p)
    p.add_argument("--units", help="units for the colour bar (default: the variable's units attribute)")
    p.add_argument("--range", nargs=2, type=float, metavar=("MIN", "MAX"), help="the colour bar's range")
    p.add_argument("--title")
    p.add_argument("-o", "--output", required=True, metavar="PNG")
    p.set_defaults(run=cmd_plot)
    return top


def _open_standard_streams() -> None:
    """A standard stream closed at the start (`2>&-` in a cron job) is opened
    on /dev/null: no file the command opens takes its number, where a
    library writing on it (or a worker process inheriting it) would write
    into that file.  The command itself then writes nothing there."""
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            null = os.open(os.devnull, os.O_RDWR)
            if null != fd:
                os.dup2(null, fd)
                os.close(null)


@contextlib.contextmanager
def _stop_signals():
    """SIGINT, SIGTERM and SIGHUP raise Stopped where the command is (the
    extension looks for them between records); one ignored from the start,
    as under nohup, stays ignored.  The first stop is acted on; later ones
    wait for it to finish."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    stopped = []

    def stop(signum, frame):
        if not stopped:
            stopped.append(signum)
            raise Stopped(signum)

    saved = {}
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        old = signal.getsignal(sig)
        if old is not signal.SIG_IGN:
            saved[sig] = old
            signal.signal(sig, stop)
    try:
        yield
    finally:
        for sig, old in saved.items():
            signal.signal(sig, old if old is not None else signal.SIG_DFL)


def _lost_worker(e) -> str | None:
    """The one line for a Dask task that killed its worker once too often."""
    scheduler = sys.modules.get("distributed.scheduler")
    if scheduler is not None and isinstance(e, scheduler.KilledWorker):
        return ("a Dask worker process died running a task (killed by the system, often for want of memory) "
                "and no retry is left; nothing is written under the output's name")
    return None


def _quiet_stdout() -> None:
    """Standard output onto the null device, its unwritten rest dropped."""
    with contextlib.suppress(OSError, ValueError, AttributeError, io.UnsupportedOperation):
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)


def main(argv=None) -> int:
    global _COMMAND
    _open_standard_streams()
    args = parser().parse_args(argv)
    import shlex

    _COMMAND = shlex.join([PROG] + [str(a) for a in (sys.argv[1:] if argv is None else argv)])

    def warn(message, category, filename, lineno, file=None, line=None):
        say(f"{PROG} {args.command}: warning: {message}")

    try:
        with warnings.catch_warnings(), _stop_signals():
            warnings.simplefilter("always", UserWarning)
            warnings.showwarning = warn
            return args.run(args)
    except BrokenPipeError:
        # The reader of the output has gone (`| head`): it has what it
        # wanted.  End quietly, as a command that SIGPIPE ends would, and
        # keep the interpreter's last flush from saying it again.
        _quiet_stdout()
        return 128 + signal.SIGPIPE
    except (CommandError, ValueError, TypeError, OSError) as e:
        say(f"{PROG} {args.command}: {e}")
        return 2
    except (Stopped, KeyboardInterrupt) as e:
        signum = e.signum if isinstance(e, Stopped) else signal.SIGINT
        say(f"{PROG} {args.command}: stopped by {signal.Signals(signum).name}; nothing is left half-written")
        return 128 + signum
    except Exception as e:
        line = _lost_worker(e)
        if line is None:
            raise
        say(f"{PROG} {args.command}: {line}")
        return 2
