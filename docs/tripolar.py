"""Draws docs/tripolar.png: the sample's near-surface temperature remapped
(BILIN) from its 129 x 64 Gaussian atmosphere onto the tripolar sample ocean
of 242 x 120 points (mksample --kind tripolar): on the left the whole grid in
longitude and latitude, on the right the cap north of 60 N in the polar
stereographic plane, with every fourth grid line drawn: the rows become
ellipses round the two poles on land (80 E and 100 W on 60 N) and the top
row folds onto itself.

    PYTHONPATH=build/test/python /usr/bin/python3 docs/tripolar.py build/test/tools [docs/tripolar.png]

The first argument is the folder of the built mksample."""

import os
import subprocess
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import peltrix  # noqa: E402

OCEAN_FILES = ("lono.ccc", "lato.ccc", "dao.ccc", "betao.ccc")


def plane(lon, lat):
    """North polar stereographic coordinates, 0 E downwards."""
    r = 2.0 * np.tan(np.radians(90.0 - lat) / 2.0)
    return r * np.sin(np.radians(lon)), -r * np.cos(np.radians(lon))


def main(tools, output):
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([os.path.join(tools, "mksample"), "--atmos", "129x64", "--ocean", "242x120", "--records", "1",
                        "--kind", "tripolar", work], check=True, capture_output=True)
        ocean = peltrix.open_ocean(*(os.path.join(work, n) for n in OCEAN_FILES))
        field = peltrix.open_records(os.path.join(work, "atm.ccc"))["ST"]
        out = peltrix.Remapper(ocean)(field).values[0]
    lon, lat, mask = (np.asarray(ocean[k].values) for k in ("lon", "lat", "mask"))
    shown = np.ma.masked_where(mask == 0, out)
    low, high = 240.0, 305.0

    fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.3), gridspec_kw={"width_ratios": [1.45, 1]})
    # The whole grid, each point where it lies (halo columns included).
    wrapped = np.mod(lon + 180.0, 360.0) - 180.0
    land = mask == 0
    left.scatter(wrapped[land], lat[land], s=1.5, c="0.75", linewidths=0)
    art = left.scatter(wrapped[~land], lat[~land], s=1.5, c=out[~land], cmap="viridis", vmin=low, vmax=high,
                       linewidths=0)
    left.axhline(60.0, color="k", lw=0.6, ls="--")
    left.set_xlim(-180, 180)
    left.set_ylim(-80, 90)
    left.set_aspect("equal")
    left.set_xlabel("longitude (degrees east)")
    left.set_ylabel("latitude (degrees north)")
    left.set_title("242 x 120 tripolar ocean, BILIN from 129 x 64")

    # The cap: rows from 60 N to the fold, as quadrilaterals of the grid.
    first = int(np.argmax(lat.max(axis=1) > 60.0)) - 1
    x, y = plane(lon[first:], lat[first:])
    right.set_facecolor("0.75")
    right.pcolormesh(x, y, shown[first:], cmap="viridis", vmin=low, vmax=high, shading="gouraud")
    for j in range(0, x.shape[0], 4):
        right.plot(x[j], y[j], color="k", lw=0.3)
    right.plot(x[-1], y[-1], color="r", lw=1.2, label="top row: the fold")
    for i in range(1, x.shape[1] - 1, 4):
        right.plot(x[:, i], y[:, i], color="k", lw=0.3)
    for pole in (80.0, -100.0):
        px, py = plane(np.array(pole), np.array(60.0))
        right.plot(px, py, "o", mfc="w", mec="k", ms=5)
    right.plot([], [], "o", mfc="w", mec="k", ms=5, label="the poles on land")
    right.set_aspect("equal")
    right.set_xticks([])
    right.set_yticks([])
    right.legend(loc="lower left", fontsize=8)
    right.set_title("north of 60 N (polar stereographic)")
    bar = fig.colorbar(art, ax=[left, right], fraction=0.025, pad=0.02)
    bar.set_label("ST (K)")
    fig.savefig(output, dpi=85, bbox_inches="tight")
    print(output, os.path.getsize(output), "bytes")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "tripolar.png"))
