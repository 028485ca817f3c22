"""Ocean grids: the four record files the program takes, or one netCDF file."""

from __future__ import annotations

import os
import warnings

import numpy as np
import xarray as xr

from . import records
from ._util import numeric_values

_LON_UNITS = {"degrees_east", "degree_east", "degrees_e", "degree_e", "degreese", "degreee"}
_LAT_UNITS = {"degrees_north", "degree_north", "degrees_n", "degree_n", "degreesn", "degreen"}
# The usual names, in the order they are preferred: CF and CMIP first, then
# those of the grid files of global ocean models (nav_lon/glamt, e1t x e2t
# and tmask of a mesh file; geolon, areacello and wet of a static file).
_LON_NAMES = ("lon", "longitude", "nav_lon", "glamt", "geolon", "tlon", "lont")
_LAT_NAMES = ("lat", "latitude", "nav_lat", "gphit", "geolat", "tlat", "latt")
_AREA_NAMES = ("area", "areacello", "cell_area", "e1e2t", "tarea", "dao")
_MASK_NAMES = ("mask", "tmask", "tmaskutil", "sftof", "lsm", "landsea", "betao", "ocean_mask", "wet")


def _first_grid(path):
    labels = records.scan(path)
    for lab in labels:
        if lab.kind == "GRID":
            records._check_grid_label(path, lab)
            return lab, records._read_records(path, [lab], lab.shape)[0]
    raise ValueError(f"{os.fspath(path)} holds no record of kind GRID")


def _dataset(lon, lat, area, mask, attrs, dims=("y", "x")):
    ds = xr.Dataset(
        {"area": (dims, area, {"long_name": "ocean cell area"}),
         "mask": (dims, mask, {"long_name": "ocean weight (1 ocean, 0 land)"})},
        coords={"lon": (dims, lon, {"standard_name": "longitude", "units": "degrees_east"}),
                "lat": (dims, lat, {"standard_name": "latitude", "units": "degrees_north"})},
        attrs=attrs)
    return ds


def _from_records(paths):
    found = [_first_grid(p) for p in paths]
    shapes = {lab.shape for lab, _ in found}
    if len(shapes) != 1:
        detail = ", ".join(f"{os.path.basename(os.fspath(p))} {lab.ni} x {lab.nj}"
                           for p, (lab, _) in zip(paths, found))
        raise ValueError(f"the ocean arrays have different shapes: {detail}")
    (llon, lon), (llat, lat), _, _ = found
    return _dataset(lon, lat, found[2][1], found[3][1],
                    {"lon_record": llon.name, "lat_record": llat.name})


def _is_coord(var, units, standard_name):
    return (var.attrs.get("standard_name") == standard_name
            or str(var.attrs.get("units", "")).strip().lower() in units)


def _find(ds, path, given, key, what, test=None, names=(), required=True):
    """The variable named ``given``, else the one found by ``test`` or by
    one of the usual ``names``; None when not required and not found."""
    option = f"--{key}-name (open_ocean(..., {key}_name=...))"
    if given is not None:
        if given not in ds.variables:
            raise ValueError(f"{path}: no variable {given!r} for the {what.split(' (')[0]} given by --{key}-name; "
                             f"its variables are: {', '.join(map(str, ds.variables))}")
        return ds[given]
    lower = {str(k).lower(): k for k in ds.variables}
    if test is not None:
        hits = [ds[k] for k in ds.variables if test(ds[k])]
        if hits:
            # The one of most dimensions (2-D coordinates over 1-D nominal
            # axes), a usual name first among those (geolon over the
            # geolon_u of velocity points).
            most = max(v.ndim for v in hits)
            hits = [v for v in hits if v.ndim == most]
            for name in names:
                for v in hits:
                    if str(v.name).lower() == name:
                        return v
            return hits[0]
    for name in names:
        if name in lower:
            return ds[lower[name]]
    if not required:
        return None
    raise ValueError(f"{path} has no {what}: name its variable with {option}; its variables are: "
                     f"{', '.join(map(str, ds.variables))}")


def _horizontal(lon, lat):
    """The dimensions of the grid's points: those of the 2-D coordinates
    (without a length-1 time axis, as in a mesh file), or the two axes of a
    regular grid."""
    if lon.ndim == 1 and lat.ndim == 1:
        return lat.dims + lon.dims if lat.dims != lon.dims else lon.dims
    dims = [d for d in lon.dims if lon.sizes[d] > 1]
    return tuple(dims[-2:]) if len(dims) >= 2 else lon.dims[-2:]


def _plane(var, horizontal):
    """The variable on the grid's points alone: a length-1 axis dropped, and
    of a 3-D mask (a mesh file's tmask over depth) the surface level."""
    for dim in var.dims:
        if dim not in horizontal:
            var = var.isel({dim: 0})
    return var


def _scale_factor_area(ds, horizontal):
    """The cell areas as the product of the two scale factors of a mesh file
    (e1t x e2t, in square metres), None without them."""
    lower = {str(k).lower(): k for k in ds.variables}
    if "e1t" not in lower or "e2t" not in lower:
        return None
    e1, e2 = _plane(ds[lower["e1t"]], horizontal), _plane(ds[lower["e2t"]], horizontal)
    area = (e1.astype(np.float64) * e2.astype(np.float64)).rename(f"{e1.name}*{e2.name}")
    area.attrs = {"units": "m2"}
    return area


def _from_netcdf(path, lon_name, lat_name, area_name, mask_name):
    path = os.fspath(path)
    with xr.open_dataset(path) as ds:
        lon = _find(ds, path, lon_name, "lon", "longitude (standard_name longitude or units degrees_east)",
                    lambda v: _is_coord(v, _LON_UNITS, "longitude"), _LON_NAMES)
        lat = _find(ds, path, lat_name, "lat", "latitude (standard_name latitude or units degrees_north)",
                    lambda v: _is_coord(v, _LAT_UNITS, "latitude"), _LAT_NAMES)
        horizontal = _horizontal(lon, lat)
        lon, lat = _plane(lon, horizontal), _plane(lat, horizontal)
        area = _find(ds, path, area_name, "area", "cell area (standard_name cell_area or a usual name: "
                     f"{', '.join(_AREA_NAMES)})",
                     lambda v: v.attrs.get("standard_name") == "cell_area", _AREA_NAMES, required=False)
        if area is None and area_name is None:
            area = _scale_factor_area(ds, horizontal)
        mask = _find(ds, path, mask_name, "mask", "ocean weight (standard_name sea_binary_mask or "
                     f"sea_area_fraction, or a usual name: {', '.join(_MASK_NAMES)})",
                     lambda v: v.attrs.get("standard_name") in ("sea_binary_mask", "sea_area_fraction"),
                     _MASK_NAMES, required=area is None or not bool(np.isnan(area.values).any()))
        if area is None and mask is None:
            raise ValueError(f"{path} has no ocean weight (standard_name sea_binary_mask or sea_area_fraction, or "
                             f"a usual name) and no cell area whose missing values would mark land: name them "
                             f"with --mask-name and --area-name")
        if area is not None:
            area = _plane(area, horizontal)
        if mask is not None:
            mask = _plane(mask, horizontal)
        names = {"lon": lon.name, "lat": lat.name, "area": None if area is None else area.name,
                 "mask": None if mask is None else mask.name}
        if area is None:
            area = xr.full_like(mask, np.nan, dtype=np.float64)
        if mask is None:
            mask = xr.where(np.isnan(area), 0.0, 1.0)
            land = int(np.isnan(area.values).sum())
            warnings.warn(f"{path} has no ocean weight variable: the ocean is taken where the cell areas "
                          f"{area.name} are given (weight 1), land where they are missing ({land} of "
                          f"{area.size} points); name a weight with --mask-name (mask_name=) to use it instead",
                          stacklevel=3)
        for var, what in ((lon, "longitude"), (lat, "latitude"), (area, "area"), (mask, "ocean weight")):
            numeric_values(var, f"ocean {what} {var.name}")
        points = lon.ndim == 1 and lat.dims == lon.dims
        if lon.ndim == 1 and lat.ndim == 1 and not points:
            lon, lat = xr.broadcast(lon.rename({lon.dims[0]: "x"}), lat.rename({lat.dims[0]: "y"}))
            lon, lat = lon.transpose("y", "x"), lat.transpose("y", "x")
        if not (points or lon.ndim == 2) or lat.shape != lon.shape:
            raise ValueError(f"the ocean longitudes {lon.dims} and latitudes {lat.dims} must be two-dimensional "
                             f"arrays of one shape, one-dimensional axes, or the points of an unstructured grid "
                             f"along one dimension")
        shape, dims = lon.shape, lon.dims
        for var, what in ((area, "areas"), (mask, "ocean weights")):
            if var.shape != shape:
                raise ValueError(f"{path}: the ocean arrays have different shapes: coordinates {shape}, {what} "
                                 f"{var.name} {var.dims} {var.shape}")
        values = [np.array(v.values, np.float64) for v in (lon, lat, area, mask)]
        for k, var in enumerate((lon, lat)):
            if str(var.attrs.get("units", "")).strip().lower() in ("radian", "radians", "rad"):
                values[k] = np.degrees(values[k])
        units = str(mask.attrs.get("units", "")).strip()
        attrs = {"source": os.path.basename(path)}
    for v, other, what, key in ((values[0], values[1], "longitude", "lon"), (values[1], values[0], "latitude", "lat")):
        bad = np.argwhere(~np.isfinite(v))
        if bad.size:
            at = tuple(bad[0])
            where = ", ".join(f"{d}={i}" for d, i in zip(("y", "x") if len(dims) == 2 else dims, at))
            raise ValueError(f"{path}: the ocean {what} is missing at {where} (variable {names[key]}, "
                             f"{len(bad)} point{'s' if len(bad) > 1 else ''} in all; the "
                             f"{'latitude' if key == 'lon' else 'longitude'} there is {other[at]:g})")
    lon, lat, area, mask = values
    if units == "%":
        mask = mask / 100.0
    if names["area"] is None:
        # No areas: the tile method needs none; the others refuse the grid.
        attrs["area_missing"] = 1
        land = np.isnan(mask)
    else:
        land = np.isnan(area) | np.isnan(mask)
        area[land] = 0.0
    mask[land] = 0.0
    return _dataset(lon, lat, area, mask, attrs, dims)


def open_ocean(lon, lat=None, area=None, mask=None, *, lon_name=None, lat_name=None, area_name=None,
               mask_name=None) -> xr.Dataset:
    """An ocean grid as a Dataset with ``lon`` and ``lat`` (coordinates),
    ``area`` and ``mask`` (the ocean weight) on the grid's own two
    dimensions (``("y", "x")`` for record files and regular axes), or on the
    one dimension of the points of an unstructured grid.

    ``open_ocean(lon, lat, area, mask)`` reads the four record files the
    program takes (the first "GRID" record of each).  ``open_ocean(path)``
    reads one netCDF file: longitude and latitude found by their CF attributes
    or usual names (two-dimensional, one-dimensional axes of a regular grid,
    or the points of an unstructured grid along one dimension they share, in
    degrees or radians), a cell area and an ocean weight (by standard_name or a usual name;
    ``*_name`` give the variables' names).  The grid files of global ocean
    models are read as they are written: a mesh file's ``nav_lon``/``glamt``,
    ``nav_lat``/``gphit``, areas ``e1t`` x ``e2t`` and the surface level of
    ``tmask`` (its length-1 time axis dropped); a static file's ``geolon``,
    ``geolat``, ``areacello`` and ``wet``.  There, missing values in the area or the weight mean
    land (weight 0, area 0); a missing coordinate is refused.  A file without
    a weight takes it from its areas' missing values (a warning says so); a
    file without areas serves the tile method only (its areas are NaN)."""
    paths = (lon, lat, area, mask)
    if lat is None and area is None and mask is None:
        return _from_netcdf(lon, lon_name, lat_name, area_name, mask_name)
    if any(p is None for p in paths):
        raise ValueError("open_ocean takes one netCDF file or the four record files lon, lat, area, mask")
    if any(n is not None for n in (lon_name, lat_name, area_name, mask_name)):
        raise ValueError("variable names are for a netCDF ocean file")
    return _from_records(paths)


def to_netcdf(ocean: xr.Dataset, path) -> None:
    """Writes an ocean grid as a CF netCDF file that open_ocean reads back."""
    from .netcdf import write_netcdf

    ds = ocean.copy()
    ds["area"].attrs.setdefault("standard_name", "cell_area")
    ds["mask"].attrs.setdefault("standard_name", "sea_area_fraction")
    write_netcdf(ds, path)
