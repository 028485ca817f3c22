"""The commands end to end, as a user runs them."""

import contextlib
import errno
import functools
import io
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import pytest

from conftest import OCEAN_FILES, mksample, run_program

CARD = "               BILIN       CON   GT     200.0   LT     330.0"
OPTIONS = ["--conserve", "--lower", "200", "--upper", "330"]


def peltrix_process(cwd, *args):
    """The command as a user starts it, in an interpreter of its own: its exit
    status and what it wrote (standard output, then standard error).  One
    run of each command this way; the others call its main in this process."""
    proc = subprocess.run([sys.executable, "-m", "peltrix", *map(str, args)], cwd=cwd, capture_output=True,
                          text=True)
    return proc.returncode, proc.stdout + proc.stderr


def peltrix(cwd, *args):
    """The command's main called in this process in the folder cwd, as
    `python -m peltrix` calls it: its exit status (the value returned, or
    that of SystemExit) and what it wrote (standard output, then standard
    error)."""
    from peltrix import cli

    out, err = io.StringIO(), io.StringIO()
    here = os.getcwd()
    os.chdir(cwd)
    try:
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(out):
            try:
                status = cli.main([str(a) for a in args])
            except SystemExit as e:
                status = e.code if isinstance(e.code, int) else (0 if e.code is None else 1)
    finally:
        os.chdir(here)
    return status, out.getvalue() + err.getvalue()


def run(cwd, *args):
    """The command run in this process (its main) in the folder cwd: its
    status and what it wrote on standard error."""
    from peltrix import cli

    err = io.StringIO()
    here = os.getcwd()
    os.chdir(cwd)
    try:
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
            status = cli.main([str(a) for a in args])
    finally:
        os.chdir(here)
    return status, err.getvalue()


def tree(folder):
    """Every file under folder: the bytes of regular files, the kind of the
    others (a named pipe is not opened)."""
    return {p.relative_to(folder): p.read_bytes() if p.is_file() else stat.S_IFMT(p.lstat().st_mode)
            for p in sorted(Path(folder).rglob("*"))}


@pytest.fixture
def work(sample, tmp_path):
    for name in ("atm.ccc",) + OCEAN_FILES:
        shutil.copy(sample / name, tmp_path / name)
    return tmp_path


def test_remap_check_convert_plot(work):
    status, listing = run_program(work, CARD)
    assert status == 0, listing
    # One run of each command in an interpreter of its own, as a user runs it.
    status, text = peltrix_process(work, "remap", "atm.ccc", "-o", "py.ccc", "--ocean", *OCEAN_FILES, *OPTIONS)
    assert status == 0, text
    assert (work / "py.ccc").read_bytes() == (work / "out.ccc").read_bytes()
    assert text == ""  # no progress bar off a terminal

    status, text = peltrix(work, "remap", "atm.ccc", "-o", "one.ccc", "--ocean", *OCEAN_FILES, "--conserve",
                           "--density", "1")
    assert status == 0, text
    status, text = peltrix_process(work, "check", "atm.ccc", "one.ccc", "--ocean", *OCEAN_FILES, "--conserve")
    assert status == 0 and "every record within 1e-12" in text, text
    # A record whose amounts are off: the check fails.
    status, text = peltrix(work, "remap", "atm.ccc", "-o", "plain.ccc", "--ocean", *OCEAN_FILES, "--density", "1")
    status, text = peltrix(work, "check", "atm.ccc", "plain.ccc", "--ocean", *OCEAN_FILES, "--conserve")
    assert status == 1 and "OFF by more than 1e-12" in text, text

    status, text = peltrix_process(work, "convert", "py.ccc", "py.nc", "--ocean", *OCEAN_FILES)
    assert status == 0, text
    status, text = peltrix(work, "convert", "py.nc", "back.ccc")
    assert status == 0, text
    assert (work / "back.ccc").read_bytes() == (work / "out.ccc").read_bytes()

    status, text = peltrix_process(work, "plot", "py.nc", "--record", 2, "--ocean", *OCEAN_FILES, "-o", "map.png")
    assert status == 0, text
    assert (work / "map.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_the_readme_sample_keeps_its_amounts_and_its_range(tmp_path):
    # Coasts, lakes and the seam of the README's sample: every node's amount
    # is kept, with and without limits, and no ocean value lies beyond the
    # record's range by more than 1% of it.
    folder = mksample(tmp_path / "s", atmos="129x64", ocean="361x168", records=12, npack=1, wind_names=False)
    for card, options in ((CARD, OPTIONS), ("               BILIN       CON", ["--conserve"])):
        status, listing = run_program(folder, card)
        assert status == 0, listing
        status, text = peltrix(folder, "check", "atm.ccc", "out.ccc", "--ocean", *OCEAN_FILES, *options)
        assert status == 0 and "every record within 1e-12" in text, text
        rows = [line.split() for line in text.splitlines()[1:] if line.split() and line.split()[0].isdigit()]
        assert len(rows) == 12
        for row in rows:
            amin, amax, omin, omax = map(float, row[2:6])
            slack = 0.01 * (amax - amin)
            assert amin - slack <= omin and omax <= amax + slack, row


def test_netcdf_output_and_a_folder_of_outputs(work):
    # The output folder does not exist yet: it is made.
    shutil.copy(work / "atm.ccc", work / "atm2.ccc")
    status, text = peltrix(work, "remap", "atm.ccc", "atm2.ccc", "-o", "outs", "--ocean", *OCEAN_FILES)
    assert status == 0, text
    assert (work / "outs" / "atm.ccc").read_bytes() == (work / "outs" / "atm2.ccc").read_bytes()
    status, text = peltrix(work, "remap", "atm.ccc", "-o", "out.nc", "--ocean", *OCEAN_FILES)
    assert status == 0, text
    import peltrix as pkg

    nc = pkg.open_netcdf(work / "out.nc")
    assert nc["ST"].dims == ("record", "y", "x") and nc["lon"].attrs["units"] == "degrees_east"
    status, text = peltrix(work, "convert", "out.nc", "from_nc.ccc")
    assert (work / "from_nc.ccc").read_bytes() == (work / "outs" / "atm.ccc").read_bytes()


def test_two_workers_give_the_same_file(work):
    status, text = peltrix(work, "remap", "atm.ccc", "-o", "one.ccc", "--ocean", *OCEAN_FILES, *OPTIONS)
    assert status == 0, text
    status, text = peltrix(work, "remap", "atm.ccc", "-o", "two.ccc", "--ocean", *OCEAN_FILES, *OPTIONS,
                           "--workers", 2, "--chunk", 1)
    assert status == 0, text
    assert (work / "two.ccc").read_bytes() == (work / "one.ccc").read_bytes()
    assert sorted(os.listdir(work)) == sorted(["atm.ccc", *OCEAN_FILES, "one.ccc", "two.ccc"])


@pytest.mark.parametrize("args, message", [
    (["remap", "atm.ccc", "-o", "./atm.ccc"], "is the input"),
    (["remap", "atm.ccc", "-o", "lono.ccc"], "is the input"),
    (["remap", "atm.ccc", "-o", "link.ccc"], "is the input"),
    (["plot", "atm.ccc", "-o", "atm.ccc"], "is the input"),
    (["plot", "atm.ccc", "-o", "./lono.ccc"], "is the input"),
    (["remap", "atm.ccc", "-o", "out.ccc", "--lower", "290"], "record 1: the atmosphere value"),
    (["remap", "atm.ccc", "-o", "out.ccc", "--method", "tile", "--conserve"], "tile method takes no"),
    (["remap", "atm.ccc", "dao.ccc", "-o", "betao.ccc"], "output betao.ccc must be a folder"),
    (["remap", "atm.ccc", "atm.ccc", "-o", "out.ccc"], "the inputs atm.ccc and atm.ccc would both be written to "
                                                       "out.ccc/atm.ccc"),
    (["remap", "atm.ccc", "s1/atm.ccc", "-o", "outs"], "the inputs atm.ccc and s1/atm.ccc would both be written "
                                                       "to outs/atm.ccc"),
    (["remap", "missing.ccc", "-o", "out.ccc"], "No such file"),
    (["remap", "pipe.ccc", "-o", "out.ccc"], "pipe.ccc is a pipe"),
    (["remap", "atm.ccc", "-o", "out.ccc", "--lower", "1e400"], "lower must be a finite number"),
])
def test_failed_runs_leave_no_output(work, args, message):
    """Refused or failed: one line, status 2, nothing written (no output
    folder made either)."""
    os.mkdir(work / "s1")
    shutil.copy(work / "atm.ccc", work / "s1" / "atm.ccc")
    os.symlink("atm.ccc", work / "link.ccc")
    os.mkfifo(work / "pipe.ccc")
    before = tree(work)
    status, text = run(work, *args, "--ocean", *OCEAN_FILES)
    assert status == 2 and message in text and text.count("\n") == 1, text
    assert tree(work) == before


@pytest.fixture
def grids(work, ocean):
    """The sample's ocean grid as netCDF files that other models write: one
    with coordinates of unusual names and no attributes, one with areas
    missing on land and no weight (areacello alone), one without areas."""
    import numpy as np
    import xarray as xr

    lon, lat = ocean["lon"].values, ocean["lat"].values
    area, mask = ocean["area"].values, ocean["mask"].values
    dims = ("y", "x")
    xr.Dataset({"xpos": (dims, lon), "ypos": (dims, lat),
                "area": (dims, area, {"standard_name": "cell_area"}),
                "tmask": (dims, mask)}).to_netcdf(work / "nolon.nc")
    xr.Dataset({"areacello": (dims, np.where(mask > 0, area, np.nan))},
               coords={"lon": (dims, lon, {"units": "degrees_east"}),
                       "lat": (dims, lat, {"units": "degrees_north"})}).to_netcdf(work / "areacello.nc")
    xr.Dataset({"sftof": (dims, mask * 100, {"standard_name": "sea_area_fraction", "units": "%"})},
               coords={"lon": (dims, lon, {"units": "degrees_east"}),
                       "lat": (dims, lat, {"units": "degrees_north"})}).to_netcdf(work / "noarea.nc")
    import peltrix as pkg

    st = pkg.open_records(work / "atm.ccc")["ST"].copy(deep=True)
    st.values[1, 9, 7] = np.inf
    pkg.to_records(st, work / "inf.ccc", density=1)
    st.values[1, 9, 7] = np.nan
    pkg.to_records(st, work / "nan.ccc", density=1)
    return work


@pytest.mark.parametrize("args, status, message", [
    (["--ocean", *OCEAN_FILES, "--lon-name", "nav_lon"], 2,
     "--lon-name: variable names are for one netCDF ocean file, not the four record files"),
    (["--ocean", "nolon.nc"], 2, "nolon.nc has no longitude (standard_name longitude or units degrees_east): "
                                 "name its variable with --lon-name"),
    (["--ocean", "nolon.nc", "--lon-name", "xpos"], 2, "has no latitude"),
    (["--ocean", "nolon.nc", "--lon-name", "xpos", "--lat-name", "ypos"], 0, ""),
    (["--ocean", "areacello.nc", "--mask-name", "wet"], 2,
     "no variable 'wet' for the ocean weight given by --mask-name; its variables are: areacello, lon, lat"),
    (["--ocean", "areacello.nc"], 0,
     "warning: areacello.nc has no ocean weight variable: the ocean is taken where the cell areas areacello are "
     "given (weight 1), land where they are missing (105 of 740 points)"),
    (["--ocean", "noarea.nc"], 2, "has no cell areas: the bilinear method weighs its land fill by them"),
    (["--ocean", "noarea.nc", "--method", "tile"], 0, ""),
    (["--ocean", "nolon.nc", "--lon-name", "xpos", "--lat-name", "ypos", "--area-name", "area",
      "--mask-name", "tmask", "--conserve"], 0, ""),
    (["--ocean", *OCEAN_FILES, "--lower", "250"], 2,
     r"atm.ccc: ST, record 1: the atmosphere value 24\d\.\d+ at the ocean node lat -?\d+\.?\d*, lon \d+\.?\d* is "
     r"below the lower limit 250"),
    (["--ocean", *OCEAN_FILES, "--input", "inf.ccc"], 2,
     r"inf.ccc: ST, record 2: the value inf at lat 16.3559, lon 78.75 is not a finite number: it made the "
     r"remapping raise an invalid operation"),
    (["--ocean", *OCEAN_FILES, "--lower", "100", "--input", "nan.ccc"], 2,
     "nan.ccc: ST, record 2: limits are not applied to a record with missing values (NaN)"),
])
def test_messages_say_what_to_do(grids, monkeypatch, capsys, args, status, message):
    """Each message names the file, the variable, the record and where the
    value lies, and the option that mends it."""
    import re

    from peltrix import cli

    monkeypatch.chdir(grids)
    source = "atm.ccc"
    if "--input" in args:
        k = args.index("--input")
        source, args = args[k + 1], args[:k] + args[k + 2:]
    got = cli.main(["remap", source, "-o", "out.nc", *args])
    err = capsys.readouterr().err
    assert got == status, err
    if message:
        assert re.search(message if "\\" in message else re.escape(message), err), err
    else:
        assert err == ""
    assert (grids / "out.nc").exists() == (status == 0)


def test_a_weight_from_missing_areas_gives_the_weights_result(grids, monkeypatch, ocean):
    """Areas missing on land make the weight 0 there and the area 0 (the
    land fill weighs nodes by the areas of all their points)."""
    import numpy as np

    from peltrix import cli
    import peltrix as pkg

    monkeypatch.chdir(grids)
    assert cli.main(["remap", "atm.ccc", "-o", "a.nc", "--ocean", "areacello.nc"]) == 0
    a = pkg.open_netcdf(grids / "a.nc")
    np.testing.assert_array_equal(a["mask"].values, ocean["mask"].values)
    dry = ocean.copy(deep=True)
    dry["area"].values[ocean["mask"].values == 0] = 0.0
    want = pkg.Remapper(dry)(pkg.open_records(grids / "atm.ccc")["ST"]).values
    sea = ocean["mask"].values > 0
    np.testing.assert_array_equal(a["ST"].values[:, sea], want[:, sea])
    # The plot takes the ocean file's names too, and colours ocean points only.
    assert cli.main(["plot", "a.nc", "-o", "a.png", "--ocean", "nolon.nc", "--lon-name", "xpos",
                     "--lat-name", "ypos"]) == 0


def test_plot_of_points_of_an_unstructured_grid(tmp_path):
    """Points along one dimension with their own lon and lat: a scatter."""
    import numpy as np
    import xarray as xr

    from peltrix import cli

    rng = np.random.default_rng(1)
    lon, lat = rng.uniform(0, 360, 500), np.degrees(np.arcsin(rng.uniform(-1, 1, 500)))
    values = 280 + 20 * np.cos(np.radians(lat))
    values[:50] = np.nan
    xr.Dataset({"tos": (("time", "ncells"), values[None], {"units": "K"})},
               coords={"lon": ("ncells", lon, {"units": "degrees_east"}),
                       "lat": ("ncells", lat, {"units": "degrees_north"})}).to_netcdf(tmp_path / "u.nc")
    assert cli.main(["plot", str(tmp_path / "u.nc"), "-o", str(tmp_path / "u.png")]) == 0
    assert (tmp_path / "u.png").read_bytes()[:4] == b"\x89PNG"


# ---------------------------------------------------------------- writes


def _records(work, out):
    import peltrix

    peltrix.to_records(peltrix.open_records(work / "atm.ccc")["ST"], out, density=None)


def _netcdf(work, out):
    import peltrix

    peltrix.to_netcdf(peltrix.open_records(work / "atm.ccc")["ST"], out)


def _command(*args):
    def write(work, out):
        status, text = run(work, *args, "-o", out)
        assert status == 0, text
    return write


WRITERS = {
    "to_records": _records,
    "to_netcdf": _netcdf,
    "remap": _command("remap", "atm.ccc", "--ocean", *OCEAN_FILES),
    "plot": _command("plot", "atm.ccc"),
}


def _same(writer, got, want, folder):
    """Whether the bytes got hold what want holds: the same bytes, or for
    netCDF the same variables and values (the file records when it was
    written)."""
    if writer != "to_netcdf":
        return got == want
    import xarray as xr

    (folder / "got.nc").write_bytes(got)
    (folder / "want.nc").write_bytes(want)
    return xr.load_dataset(folder / "got.nc").equals(xr.load_dataset(folder / "want.nc"))


def _character_device(folder):
    """A character device to write to: a null device made in folder, or, for
    a user who cannot make one, /dev/null itself where that user cannot
    replace it either (so that a faulty write fails instead of harming it)."""
    node = folder / "null"
    try:
        os.mknod(node, stat.S_IFCHR | 0o666, os.makedev(1, 3))
        with open(node, "wb"):
            pass  # a folder mounted without devices refuses to open it
        return node
    except OSError:
        with contextlib.suppress(OSError):
            os.unlink(node)
    if not os.access("/dev", os.W_OK):
        return Path("/dev/null")
    pytest.skip("no character device can be made here, and /dev/null is not safe to write")


@contextlib.contextmanager
def _reader(fifo, got):
    """Reads the named pipe fifo to its end on a thread, into got."""
    def read():
        with open(fifo, "rb") as f:
            got.append(f.read())

    thread = threading.Thread(target=read)
    thread.start()
    try:
        yield
    finally:
        thread.join(60)
        if thread.is_alive():  # nothing opened the pipe: let the reader go
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            thread.join()


@pytest.mark.parametrize("writer", list(WRITERS))
@pytest.mark.parametrize("kind", ["regular", "missing", "symlink", "dangling symlink", "fifo", "character device"])
def test_writes_keep_what_the_name_points_to(work, tmp_path_factory, monkeypatch, writer, kind):
    """A regular file (or a new name) is replaced whole, through a temporary
    file beside it; a symbolic link is written through to its target, and
    stays a link; a named pipe or a device is written in place, never
    replaced.  No temporary file is left anywhere."""
    write = WRITERS[writer]
    write(work, work / "want")
    want = (work / "want").read_bytes()
    other = tmp_path_factory.mktemp("target")
    scratch = tmp_path_factory.mktemp("tmp")
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    out = work / "out"
    got = []
    if kind == "regular":
        out.write_bytes(b"old")
    elif kind in ("symlink", "dangling symlink"):
        if kind == "symlink":
            (other / "target").write_bytes(b"old")
        os.symlink(other / "target", out)
    elif kind == "fifo":
        os.mkfifo(out)
    elif kind == "character device":
        out = _character_device(other)
    before = os.stat(out) if os.path.exists(out) else None
    with _reader(out, got) if kind == "fifo" else contextlib.nullcontext():
        write(work, out)
    same = functools.partial(_same, writer, want=want, folder=tmp_path_factory.mktemp("compare"))
    if kind in ("regular", "missing"):
        assert stat.S_ISREG(os.lstat(out).st_mode) and same(out.read_bytes())
    elif kind in ("symlink", "dangling symlink"):
        assert os.readlink(out) == str(other / "target") and same((other / "target").read_bytes())
    elif kind == "fifo":
        assert stat.S_ISFIFO(os.lstat(out).st_mode) and len(got) == 1 and same(got[0])
    else:
        after = os.lstat(out)
        assert stat.S_ISCHR(after.st_mode) and (after.st_ino, after.st_rdev) == (before.st_ino, before.st_rdev)
    leftovers = [p for p in list(work.rglob("*")) + list(other.rglob("*")) + list(scratch.rglob("*"))
                 if p.name.endswith(".part")]
    assert leftovers == []


# ------------------------------------------------- batch jobs: signals, streams


@pytest.fixture(scope="module")
def slow(tmp_path_factory):
    """A run that takes a few seconds: time to stop it while it writes."""
    from conftest import mksample

    return mksample(tmp_path_factory.mktemp("slow"), atmos="129x64", ocean="361x168", records=SLOW_RECORDS)


SLOW_RECORDS = 400


@pytest.mark.parametrize("sig, workers, group", [
    (signal.SIGINT, False, True),  # Ctrl-C at a terminal reaches every process of the command
    (signal.SIGTERM, False, False),  # a batch system's time limit
    (signal.SIGHUP, False, False),
    (signal.SIGINT, True, True),
    (signal.SIGTERM, True, True),  # as a batch system sends it to every process of the job
])
def test_a_stopped_run_leaves_nothing_and_says_so_once(slow, tmp_path, sig, workers, group):
    for name in ("atm.ccc",) + OCEAN_FILES:
        os.symlink(slow / name, tmp_path / name)
    (tmp_path / "out.ccc").write_bytes(b"the output of an earlier run")
    before = tree(tmp_path)
    proc = subprocess.Popen([sys.executable, "-m", "peltrix", "remap", "atm.ccc", "-o", "out.ccc", "--ocean",
                             *OCEAN_FILES, "--chunk", "4", *(["--workers", "2"] if workers else [])],
                            cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)
    try:
        deadline = time.monotonic() + 120
        while not list(tmp_path.glob(".out.ccc.*.part")):
            assert proc.poll() is None and time.monotonic() < deadline, "the run ended before it could be stopped"
            time.sleep(0.002)
        time.sleep(0.1)
        (os.killpg if group else os.kill)(proc.pid, sig)
        out, err = proc.communicate(timeout=120)
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)
    assert proc.returncode == 128 + sig, err
    assert out == "" and err == f"peltrix-py remap: stopped by {sig.name}; nothing is left half-written\n"
    assert tree(tmp_path) == before


def _closed(work, streams, *args):
    """The command with the standard streams `streams` (0, 1, 2) closed."""
    redirect = " ".join(f"{fd}>&-" if fd else "<&-" for fd in streams)
    return subprocess.run(["sh", "-c", f'exec "$0" -m peltrix "$@" {redirect}', sys.executable, *map(str, args)],
                          cwd=work, capture_output=True, text=True)


@pytest.mark.parametrize("streams, args, status", [
    ((2,), ["remap", "atm.ccc", "-o", "py.ccc", *OPTIONS], 0),
    ((0, 1, 2), ["remap", "atm.ccc", "-o", "py.ccc", *OPTIONS], 0),
    ((2,), ["remap", "atm.ccc", "-o", "py.ccc", *OPTIONS, "--workers", "2"], 0),
    ((2,), ["remap", "atm.ccc", "-o", "py.ccc", "--lower", "290"], 2),
    ((1,), ["check", "atm.ccc", "out.ccc", *OPTIONS], 1),
])
def test_closed_standard_streams(work, streams, args, status):
    """A cron job's closed streams: the command runs as it would otherwise,
    and writes nothing anywhere else (a closed standard error does not move
    its messages to standard output)."""
    code, listing = run_program(work, CARD)
    assert code == 0, listing
    proc = _closed(work, streams, *args, "--ocean", *OCEAN_FILES)
    assert proc.returncode == status, proc.stderr
    assert proc.stdout == "" and proc.stderr == ""
    if status == 0:
        assert (work / "py.ccc").read_bytes() == (work / "out.ccc").read_bytes()
    assert not list(work.glob(".*.part"))


class _GoneReader(io.StringIO):
    """Standard output whose reader has gone after the first line."""

    def write(self, text):
        if self.getvalue():
            raise BrokenPipeError(32, "Broken pipe")
        return super().write(text)


def test_a_reader_that_has_gone_ends_the_command_quietly(work):
    """`check ... | head -1`: the report's first line reaches the reader, the
    command ends as SIGPIPE would end it, and says nothing about it."""
    from peltrix import cli

    code, listing = run_program(work, CARD)
    assert code == 0, listing
    out, err = _GoneReader(), io.StringIO()
    here = os.getcwd()
    os.chdir(work)
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = cli.main(["check", "atm.ccc", "out.ccc", *OPTIONS, "--ocean", *OCEAN_FILES])
    finally:
        os.chdir(here)
    assert (status, err.getvalue()) == (128 + signal.SIGPIPE, "")
    assert out.getvalue().startswith("record ")


@pytest.mark.filterwarnings("ignore::DeprecationWarning")  # of the event loop library, under the tests only
@pytest.mark.parametrize("fault, message", [
    ("killed", "a Dask worker process died running a task"),
    ("disk full", "No space left on device"),
    ("limits", "record 1: the atmosphere value"),
])
def test_a_failure_on_a_cluster_is_one_line(work, monkeypatch, capfd, fault, message):
    """A worker killed (out of memory) with no retry left, a full disk seen
    by a worker, a fault in the data: one line, status 2, whatever the
    workers and the scheduler saw, and no output."""
    dask = pytest.importorskip("dask")
    pytest.importorskip("distributed")
    from peltrix import cli

    # Tasks made here go to the workers by value.
    if fault == "killed":
        def task(*args):
            os._exit(9)
    elif fault == "disk full":
        def task(*args):
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
    if fault != "limits":
        monkeypatch.setattr(cli, "_remap_block_at", task)
    monkeypatch.chdir(work)
    before = tree(work)
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}):
        status = cli.main(["remap", "atm.ccc", "-o", "out.ccc", "--ocean", *OCEAN_FILES, "--lower", "290",
                           "--workers", "2", "--chunk", "1"])
    out, err = capfd.readouterr()
    assert status == 2 and out == "" and err.count("\n") == 1 and message in err, err
    assert tree(work) == before
