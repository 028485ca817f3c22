"""CF netCDF files: fields on Gaussian grids in, fields on any grid out."""

from __future__ import annotations

import numpy as np
import xarray as xr

from ._util import atomic_path

_LON_UNITS = {"degrees_east", "degree_east", "degrees_e", "degree_e", "degreese", "degreee"}
_LAT_UNITS = {"degrees_north", "degree_north", "degrees_n", "degree_n", "degreesn", "degreen"}


def _axis(ds, units, standard_name, axis):
    for name, var in ds.variables.items():
        if var.ndim != 1:
            continue
        a = var.attrs
        if (a.get("standard_name") == standard_name or str(a.get("units", "")).strip().lower() in units
                or a.get("axis") == axis):
            return name
    return None


def open_netcdf(path, chunks=None) -> xr.Dataset:
    """A CF netCDF file of fields.  On a Gaussian grid, its latitude and
    longitude axes (found by their CF attributes) are named ``lat`` and
    ``lon`` and the fields' dimensions ordered (..., lat, lon); a file without
    such axes (fields on an ocean grid) is returned as it is."""
    ds = xr.open_dataset(path, chunks=chunks)
    lat = _axis(ds, _LAT_UNITS, "latitude", "Y")
    lon = _axis(ds, _LON_UNITS, "longitude", "X")
    if lat is None or lon is None or ds[lat].dims == ds[lon].dims:
        # No latitude-longitude axes: fields on an ocean grid, or points of
        # an unstructured grid (both coordinates along one dimension).
        return ds
    names = {}
    for old, new in ((ds[lat].dims[0], "lat"), (ds[lon].dims[0], "lon"), (lat, "lat"), (lon, "lon")):
        if old != new:
            names[old] = new
    ds = ds.rename(names)
    for name in list(ds.data_vars):
        var = ds[name]
        if "lat" in var.dims and "lon" in var.dims:
            rest = [d for d in var.dims if d not in ("lat", "lon")]
            ds[name] = var.transpose(*rest, "lat", "lon")
    return ds


def _cf(ds: xr.Dataset) -> xr.Dataset:
    ds = ds.copy()
    ds.attrs.setdefault("Conventions", "CF-1.8")
    for name, std, units in (("lon", "longitude", "degrees_east"), ("lat", "latitude", "degrees_north")):
        if name in ds.variables:
            ds[name].attrs.setdefault("standard_name", std)
            ds[name].attrs.setdefault("units", units)
    for name, long in (("step", "step number of the record"), ("level", "level of the record")):
        if name in ds.coords:
            ds[name].attrs.setdefault("long_name", long)
    for var in ds.variables.values():
        for key, value in list(var.attrs.items()):
            if isinstance(value, (bool, np.bool_)):
                var.attrs[key] = int(value)
    return ds


def ocean_fields(out: xr.Dataset, ocean, source=None) -> xr.Dataset:
    """Fields on the ocean grid as netCDF files of the field hold them: land
    (weight 0) missing (NaN), in the floating-point type of the fields they
    came from (``source``), with the ocean weight and cell area beside them."""
    if ocean is None:
        return out
    weight = ocean["mask"]
    dims = weight.dims
    land = xr.DataArray(np.asarray(weight.values) == 0, dims=dims)
    result = xr.Dataset(attrs=dict(out.attrs))
    for name, da in out.data_vars.items():
        if da.dims[-len(dims):] == dims and da.shape[-len(dims):] == land.shape:
            attrs = dict(da.attrs)
            da = da.where(~land)
            kind = np.dtype(source[name].dtype) if source is not None and name in source else None
            if kind is not None and kind.kind == "f" and kind.itemsize < 8:
                da = da.astype(kind)
            da.attrs = attrs
        result[name] = da
    result["mask"] = (dims, np.asarray(weight.values),
                      {"standard_name": "sea_area_fraction", "long_name": "ocean weight (1 ocean, 0 land)",
                       "units": "1"})
    result["area"] = (dims, np.asarray(ocean["area"].values),
                      {"standard_name": "cell_area", "long_name": "ocean cell area"})
    return result


def to_netcdf(data, path, history=None, ocean=None) -> None:
    """Writes a Dataset or DataArray as a CF netCDF file (netCDF-4): values
    stored as they are in their own type (missing values, NaN, under a
    ``_FillValue``), compressed (zlib), a line added to the ``history``
    attribute (``history``, or one naming this function), under a temporary
    name beside ``path``, renamed when whole.  With ``ocean`` (the grid of
    fields on its dimensions), as the commands write remapped fields: land
    (weight 0) missing, the weight and the area beside the fields."""
    if isinstance(data, xr.DataArray):
        if data.name is None:
            raise ValueError("a DataArray written to netCDF needs a name")
        data = data.to_dataset()
    if not isinstance(data, xr.Dataset):
        raise TypeError(f"to_netcdf writes an xarray Dataset or DataArray, not {type(data).__name__}")
    write_netcdf(ocean_fields(data, ocean).compute(), path, history or "peltrix.to_netcdf")


# The fill value of variables that hold missing values (NaN), as CF files
# commonly have it; NaN itself where a value equals it.
FILL_VALUE = 1e20


def _fill_value(var):
    values = np.asarray(var.values)
    if not np.isnan(values).any():
        return None
    fill = values.dtype.type(FILL_VALUE)
    return np.nan if np.any(values == fill) else fill


def history_line(what: str) -> str:
    """One line of the ``history`` attribute: the time (UTC) and what was done."""
    import time

    from ._core import __version__

    stamp = time.strftime("%a %b %d %H:%M:%S %Y", time.gmtime())
    return f"{stamp}: {what} (peltrix {__version__})"


def write_netcdf(ds: xr.Dataset, path, history=None) -> None:
    """``ds`` (computed) as a CF netCDF-4 file: floating-point variables in
    their own type with a ``_FillValue`` only where they hold NaN, the data
    variables and the coordinates of two or more dimensions compressed, ``history`` (what was done) as the newest line of
    the history attribute."""
    ds = _cf(ds)
    encoding = {}
    for name, var in ds.variables.items():
        enc = {}
        if np.dtype(var.dtype).kind == "f":
            enc["_FillValue"] = _fill_value(var)
        if (name in ds.data_vars and var.ndim >= 1) or var.ndim >= 2:
            enc.update(zlib=True, complevel=4, shuffle=True)
        if enc:
            encoding[name] = enc
    if history:
        old = str(ds.attrs.get("history", "")).strip()
        ds.attrs["history"] = history_line(history) + ("\n" + old if old else "")
    with atomic_path(path) as tmp:
        ds.to_netcdf(tmp, format="NETCDF4", encoding=encoding)
