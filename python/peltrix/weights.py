"""The remapping as a matrix of weights, and weight files for other tools.

For the methods that are linear in the field (tile, bilinear, bilinear with
velocity points) the engine gives its operator exactly (the land fill's
sweep followed symbolically: each node's value as a combination of the
record's values, then each point's corners); the conservation and the
limits depend on the field itself and have no weights.

Files: the ESMF offline weight-file format (``row``, ``col``, ``S``, 1-based,
``n_a``/``n_b``/``n_s``, the grids' centres, corners, masks, areas and
fractions) and the SCRIP remapping-file format (``src_address``,
``dst_address``, ``remap_matrix``, ``src_grid_*``/``dst_grid_*``).  Source
(``a``) is the atmosphere field's grid in its own order, destination (``b``)
the ocean grid as given, points in file order (x fastest)."""

from __future__ import annotations

import datetime
import os

import numpy as np

FORMATS = ("esmf", "scrip")


def _gaussian_bounds(lat):
    """Latitude bounds of the cells of Gaussian rows given in any order:
    halfway between neighbouring rows, the poles beyond the outermost."""
    order = np.argsort(lat)
    s = lat[order]
    mid = (s[1:] + s[:-1]) / 2.0
    lo = np.concatenate(([-90.0], mid))
    hi = np.concatenate((mid, [90.0]))
    blo, bhi = np.empty_like(lat), np.empty_like(lat)
    blo[order], bhi[order] = lo, hi
    return blo, bhi


def source_grid(lat, lon):
    """Centres, corners (counter-clockwise, 4 per cell) and areas (square
    radians) of the atmosphere grid, rows ``lat`` by columns ``lon`` as the
    field holds them."""
    lat = np.asarray(lat, np.float64)
    lon = np.asarray(lon, np.float64)
    n = lon.size
    steps = np.diff(lon)
    dlon = float(np.median(np.abs(steps))) if n > 1 else 360.0
    blo, bhi = _gaussian_bounds(lat)
    yc, xc = np.meshgrid(lat, lon, indexing="ij")
    ylo, _ = np.meshgrid(blo, lon, indexing="ij")
    yhi, _ = np.meshgrid(bhi, lon, indexing="ij")
    xv = np.stack([xc - dlon / 2, xc + dlon / 2, xc + dlon / 2, xc - dlon / 2], axis=-1)
    yv = np.stack([ylo, ylo, yhi, yhi], axis=-1)
    area = np.radians(dlon) * np.abs(np.sin(np.radians(yhi)) - np.sin(np.radians(ylo)))
    return xc.ravel(), yc.ravel(), xv.reshape(-1, 4), yv.reshape(-1, 4), area.ravel()


def _corners_2d(a):
    """Values at the corners of the cells of a 2-D array of centres: means
    of the four centres around each corner, the edges extended linearly."""
    ny, nx = a.shape
    ext = np.empty((ny + 2, nx + 2))
    ext[1:-1, 1:-1] = a
    ext[0, 1:-1] = 2 * a[0] - a[min(1, ny - 1)]
    ext[-1, 1:-1] = 2 * a[-1] - a[max(ny - 2, 0)]
    ext[:, 0] = 2 * ext[:, 1] - ext[:, min(2, nx)]
    ext[:, -1] = 2 * ext[:, -2] - ext[:, max(nx - 1, 1)]
    c = (ext[:-1, :-1] + ext[1:, :-1] + ext[:-1, 1:] + ext[1:, 1:]) / 4.0  # (ny + 1, nx + 1)
    return np.stack([c[:-1, :-1], c[:-1, 1:], c[1:, 1:], c[1:, :-1]], axis=-1).reshape(-1, 4)


def destination_grid(lon, lat):
    """Centres and corners of the ocean grid, points in file order (the
    points of an unstructured grid, one-dimensional, have no cells: their
    four corners are the point itself)."""
    lon = np.asarray(lon, np.float64)
    lat = np.asarray(lat, np.float64)
    if lon.ndim == 1:
        return lon, lat, np.repeat(lon[:, None], 4, axis=1), np.repeat(lat[:, None], 4, axis=1)
    # Corners from longitudes made continuous along each row.
    ulon = np.degrees(np.unwrap(np.radians(lon), axis=1))
    xv = _corners_2d(ulon)
    yv = np.clip(_corners_2d(lat), -90.0, 90.0)
    return lon.ravel(), lat.ravel(), xv, yv


def write(path, matrix, fmt, src, dst, method, sources=("", ""), history=""):
    """Writes ``matrix`` (scipy.sparse, ocean points by atmosphere nodes) to
    ``path`` in the ESMF or SCRIP format.  ``src`` = (lat, lon) of the
    atmosphere field as held; ``dst`` = (lon, lat, mask, area) of the ocean
    grid as given (2-D, or 1-D for an unstructured grid)."""
    import netCDF4

    if fmt not in FORMATS:
        raise ValueError(f"unknown weight-file format {fmt!r}: choose 'esmf' or 'scrip'")
    coo = matrix.tocoo()
    order = np.lexsort((coo.col, coo.row))
    row = coo.row[order].astype(np.int32) + 1
    col = coo.col[order].astype(np.int32) + 1
    S = coo.data[order].astype(np.float64)
    slat, slon = src
    xa, ya, xva, yva, area_a = source_grid(slat, slon)
    dlon, dlat, dmask, darea = (np.asarray(a, np.float64) for a in dst)
    xb, yb, xvb, yvb = destination_grid(dlon, dlat)
    na, nb = xa.size, xb.size
    if matrix.shape != (nb, na):
        raise ValueError(f"a matrix of {matrix.shape} for grids of {nb} ocean and {na} atmosphere points")
    map_method = "Nearest neighbor" if method == "tile" else "Bilinear remapping"
    title = f"peltrix {method} weights"
    src_dims = np.array([slon.size, slat.size], np.int32)
    dst_dims = np.array(dlon.shape[::-1], np.int32)
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC")
    tmp = f"{path}.tmp{os.getpid()}"
    with netCDF4.Dataset(tmp, "w", format="NETCDF4") as nc:
        nc.title = title
        nc.normalization = "none"
        nc.map_method = map_method
        nc.history = f"{stamp}: {history}" if history else stamp
        nc.source_note = ("the repeat column and land fill of the atmosphere grid are in the weights; ocean points "
                          "of weight 0 (land) have none")

        def var(name, dtype, dims, values, **attrs):
            v = nc.createVariable(name, dtype, dims, zlib=True, complevel=4)
            v[:] = values
            for k, a in attrs.items():
                v.setncattr(k, a)

        if fmt == "esmf":
            nc.conventions = "NCAR-CSM"
            nc.domain_a, nc.domain_b = sources[0], sources[1]
            nc.grid_file_src, nc.grid_file_dst = sources[0], sources[1]
            for name, size in (("n_a", na), ("n_b", nb), ("n_s", S.size), ("nv_a", 4), ("nv_b", 4),
                               ("src_grid_rank", 2), ("dst_grid_rank", dst_dims.size)):
                nc.createDimension(name, size)
            var("src_grid_dims", "i4", ("src_grid_rank",), src_dims)
            var("dst_grid_dims", "i4", ("dst_grid_rank",), dst_dims)
            var("xc_a", "f8", ("n_a",), xa, units="degrees", long_name="longitude of grid cell center (input)")
            var("yc_a", "f8", ("n_a",), ya, units="degrees", long_name="latitude of grid cell center (input)")
            var("xv_a", "f8", ("n_a", "nv_a"), xva, units="degrees", long_name="longitude of grid cell verticies (input)")
            var("yv_a", "f8", ("n_a", "nv_a"), yva, units="degrees", long_name="latitude of grid cell verticies (input)")
            var("mask_a", "i4", ("n_a",), np.ones(na, np.int32), units="unitless")
            var("area_a", "f8", ("n_a",), area_a, units="square radians", long_name="area of cell (input)")
            var("frac_a", "f8", ("n_a",), np.ones(na), units="unitless")
            var("xc_b", "f8", ("n_b",), xb, units="degrees", long_name="longitude of grid cell center (output)")
            var("yc_b", "f8", ("n_b",), yb, units="degrees", long_name="latitude of grid cell center (output)")
            var("xv_b", "f8", ("n_b", "nv_b"), xvb, units="degrees", long_name="longitude of grid cell verticies (output)")
            var("yv_b", "f8", ("n_b", "nv_b"), yvb, units="degrees", long_name="latitude of grid cell verticies (output)")
            var("mask_b", "i4", ("n_b",), (dmask.ravel() != 0).astype(np.int32), units="unitless")
            var("area_b", "f8", ("n_b",), darea.ravel(), units="as the ocean grid's areas",
                long_name="area of cell (output)")
            var("frac_b", "f8", ("n_b",), dmask.ravel(), units="unitless")
            var("col", "i4", ("n_s",), col, long_name="source index (1-based)")
            var("row", "i4", ("n_s",), row, long_name="destination index (1-based)")
            var("S", "f8", ("n_s",), S, long_name="sparse matrix for mapping S:a->b")
        else:
            nc.conventions = "SCRIP"
            nc.source_grid, nc.dest_grid = sources[0] or "atmosphere", sources[1] or "ocean"
            for name, size in (("src_grid_size", na), ("dst_grid_size", nb), ("src_grid_corners", 4),
                               ("dst_grid_corners", 4), ("src_grid_rank", 2), ("dst_grid_rank", dst_dims.size),
                               ("num_links", S.size), ("num_wgts", 1)):
                nc.createDimension(name, size)
            var("src_grid_dims", "i4", ("src_grid_rank",), src_dims)
            var("dst_grid_dims", "i4", ("dst_grid_rank",), dst_dims)
            var("src_grid_center_lat", "f8", ("src_grid_size",), ya, units="degrees")
            var("dst_grid_center_lat", "f8", ("dst_grid_size",), yb, units="degrees")
            var("src_grid_center_lon", "f8", ("src_grid_size",), xa, units="degrees")
            var("dst_grid_center_lon", "f8", ("dst_grid_size",), xb, units="degrees")
            var("src_grid_imask", "i4", ("src_grid_size",), np.ones(na, np.int32), units="unitless")
            var("dst_grid_imask", "i4", ("dst_grid_size",), (dmask.ravel() != 0).astype(np.int32), units="unitless")
            var("src_grid_corner_lat", "f8", ("src_grid_size", "src_grid_corners"), yva, units="degrees")
            var("src_grid_corner_lon", "f8", ("src_grid_size", "src_grid_corners"), xva, units="degrees")
            var("dst_grid_corner_lat", "f8", ("dst_grid_size", "dst_grid_corners"), yvb, units="degrees")
            var("dst_grid_corner_lon", "f8", ("dst_grid_size", "dst_grid_corners"), xvb, units="degrees")
            var("src_grid_area", "f8", ("src_grid_size",), area_a, units="square radians")
            var("dst_grid_area", "f8", ("dst_grid_size",), darea.ravel(), units="as the ocean grid's areas")
            var("src_grid_frac", "f8", ("src_grid_size",), np.ones(na), units="unitless")
            var("dst_grid_frac", "f8", ("dst_grid_size",), dmask.ravel(), units="unitless")
            var("src_address", "i4", ("num_links",), col)
            var("dst_address", "i4", ("num_links",), row)
            var("remap_matrix", "f8", ("num_links", "num_wgts"), S[:, None])
    os.replace(tmp, path)
