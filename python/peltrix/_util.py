"""Small helpers shared by the modules of the package."""

from __future__ import annotations

import contextlib
import os
import sys
import tempfile

import numpy as np


def numeric_values(data, what: str) -> None:
    """Refuses values that are not numbers (text, dates, objects)."""
    dtype = np.dtype(data.dtype)
    if dtype.kind not in "biuf":
        raise ValueError(f"{what}: the values must be numbers, not {dtype} values")


@contextlib.contextmanager
def atomic_path(path):
    """A temporary path beside ``path`` for a writer that takes a name (the
    netCDF library), renamed to ``path`` when the block ends without an
    exception."""
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".part", dir=folder)
    os.close(fd)
    try:
        yield tmp
        os.chmod(tmp, 0o666 & ~_umask())
        os.replace(tmp, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(tmp)
        raise


@contextlib.contextmanager
def atomic_output(path, mode="wb"):
    """A file written under a temporary name beside ``path`` and renamed to
    it only when the block ends without an exception: a failed write never
    leaves a half-written file under the final name."""
    with atomic_path(path) as tmp, open(tmp, mode) as f:
        yield f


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
