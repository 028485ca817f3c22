"""The coordinates of Gaussian grids, made once per size by the program."""

from __future__ import annotations

import functools

from . import _core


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
