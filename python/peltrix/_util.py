"""Small helpers shared by the modules of the package."""

from __future__ import annotations

import contextlib
import os
import shutil
import stat
import sys
import tempfile

import numpy as np


def numeric_values(data, what: str) -> None:
    """Refuses values that are not numbers (text, dates, objects)."""
    dtype = np.dtype(data.dtype)
    if dtype.kind not in "biuf":
        raise ValueError(f"{what}: the values must be numbers, not {dtype} values")


def output_target(path):
    """The file a write to ``path`` goes to, and whether it is written in
    place.  A symbolic link leads to its target (the link stays a link).  A
    regular file, or a name that does not exist yet, is replaced whole by a
    file written under a temporary name beside it; a named pipe or a
    character device (a terminal, /dev/null) is written in place, never
    replaced.  A folder or any other kind of file is refused."""
    target = os.path.realpath(os.fspath(path))
    try:
        mode = os.stat(target).st_mode
    except FileNotFoundError:
        return target, False
    if stat.S_ISREG(mode):
        return target, False
    if stat.S_ISFIFO(mode) or stat.S_ISCHR(mode):
        return target, True
    if stat.S_ISDIR(mode):
        raise ValueError(f"the output {os.fspath(path)} is a folder")
    raise ValueError(f"the output {os.fspath(path)} is neither a regular file, a named pipe nor a character "
                     f"device: refused")


@contextlib.contextmanager
def atomic_path(path):
    """A temporary path for a writer that takes a name (the netCDF library,
    blocks written at their offsets): renamed over the output when the block
    ends without an exception, or, for an output written in place (a named
    pipe, a device), copied into it and removed.  The temporary file is
    removed whatever happens, a stop signal included."""
    target, in_place = output_target(path)
    # The temporary file of an output written in place goes to the system's
    # temporary folder: the folder of a device (/dev) is no place for it.
    folder = None if in_place else os.path.dirname(target)
    prefix = "." + os.path.basename(target) + "." if not in_place else "peltrix."
    fd, tmp = tempfile.mkstemp(prefix=prefix, suffix=".part", dir=folder)
    os.close(fd)
    try:
        yield tmp
        if in_place:
            with open(tmp, "rb") as src, open(target, "wb") as dst:
                shutil.copyfileobj(src, dst, 1 << 20)
        else:
            os.chmod(tmp, 0o666 & ~_umask())
            os.replace(tmp, target)
            tmp = None
    finally:
        if tmp is not None:
            with contextlib.suppress(OSError):
                os.unlink(tmp)


@contextlib.contextmanager
def atomic_output(path, mode="wb"):
    """A file written under a temporary name beside ``path`` and renamed to
    it only when the block ends without an exception: a failed write never
    leaves a half-written file under the final name.  A named pipe or a
    character device is written in place (see output_target)."""
    target, in_place = output_target(path)
    if in_place:
        with open(target, mode) as f:
            yield f
        return
    with atomic_path(target) as tmp, open(tmp, mode) as f:
        yield f


def seekable_input(path) -> None:
    """Refuses an input that is a pipe or a device: the package reads a file
    more than once (the labels first, then the records in blocks, perhaps on
    several processes at a time), at offsets, which a stream cannot give."""
    try:
        mode = os.stat(path).st_mode
    except (OSError, TypeError, ValueError):
        return  # the opening says what is wrong
    if stat.S_ISFIFO(mode) or stat.S_ISCHR(mode) or stat.S_ISSOCK(mode):
        kind = "a pipe" if stat.S_ISFIFO(mode) else "a device" if stat.S_ISCHR(mode) else "a socket"
        raise ValueError(f"{os.fspath(path)} is {kind}: an input must be a file that can be read at any offset "
                         f"(its labels are read first, then its records in blocks); save the stream to a file "
                         f"first")


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def same_file(a, b) -> bool:
    """Whether two paths name the same existing file (device and inode)."""
    try:
        sa, sb = os.stat(a), os.stat(b)
    except OSError:
        return False
    return (sa.st_dev, sa.st_ino) == (sb.st_dev, sb.st_ino)


def helpers_wanted() -> bool:
    """Whether the extension's helper threads pay: yes where a processor may
    be free, not in a Dask worker process, which is one of several at work."""
    distributed = sys.modules.get("distributed")
    if distributed is None:
        return True
    try:
        distributed.get_worker()
    except ValueError:
        return True
    return False
