"""PELTRIX in Python: labelled record files as xarray objects, the remapping
engine of the program on any grid, netCDF, pictures, and Dask.

    >>> import peltrix
    >>> ocean = peltrix.open_ocean("lono.ccc", "lato.ccc", "dao.ccc", "betao.ccc")
    >>> atm = peltrix.open_records("atm.ccc")
    >>> out = peltrix.Remapper(ocean, conserve=True, lower=200, upper=330)(atm["ST"])
    >>> peltrix.to_records(out, "out.ccc", density=4)
"""

from ._core import __version__
from .netcdf import open_netcdf, to_netcdf
from .ocean import open_ocean
from .records import open_records, to_records
from .remap import Remapper

__all__ = ["__version__", "open_records", "to_records", "open_ocean", "open_netcdf", "to_netcdf", "Remapper"]
