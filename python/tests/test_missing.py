"""Missing values (NaN) in the atmosphere field: the fill and the
interpolation pass them over; a record without NaN keeps its bits."""

import numpy as np
import pytest
import xarray as xr

import peltrix
from conftest import OCEAN_FILES, bits


@pytest.fixture(scope="module")
def coast(coast_sample):
    ocean = peltrix.open_ocean(*(coast_sample / n for n in OCEAN_FILES))
    atm = peltrix.open_records(coast_sample / "atm.ccc")["ST"]
    return ocean, atm


def land_nodes(ocean, atm):
    """The atmosphere nodes whose nearest ocean point is land, as a
    sea-surface temperature of a reanalysis leaves them missing."""
    lon = ocean["lon"].values[0, :-1] % 360.0
    lat = ocean["lat"].values[:, 0]
    order = np.argsort(lon)
    alon, alat = atm["lon"].values, atm["lat"].values
    gi = order[np.argmin(np.abs(((alon[:, None] - lon[order][None, :]) + 180.0) % 360.0 - 180.0), axis=1)]
    gj = np.argmin(np.abs(alat[:, None] - lat[None, :]), axis=1)
    return ocean["mask"].values[gj[:, None], gi[None, :]] == 0.0


NAN_CASES = {
    # name: (where the NaN are, the method)
    "sst, bilinear": ("land", {}),
    "sst, conserve": ("land", {"conserve": True}),
    "ocean nodes, bilinear": ("few", {}),
    "ocean nodes, conserve": ("few", {"conserve": True}),
}


def with_nan(atm, ocean, where):
    values = atm.values.copy()
    if where == "land":
        values[:, land_nodes(ocean, atm)] = np.nan
    else:
        for j, i in ((10, 7), (11, 7), (20, 40), (5, 60)):
            values[:, j, i] = np.nan
        values[:, :, -1] = values[:, :, 0]
    return atm.copy(data=values)


@pytest.mark.parametrize("case", list(NAN_CASES))
def test_missing_values_are_passed_over(coast, case):
    """A constant field with missing nodes comes back as that constant (or
    NaN where no valid value reaches); a varying one stays within the valid
    values' range (the fill and the renormalised corners are weighted means);
    missing nodes at ocean nodes, which the fill reaches, leave no NaN."""
    ocean, atm = coast
    where, opts = NAN_CASES[case]
    remap = peltrix.Remapper(ocean, **opts)
    field = with_nan(atm, ocean, where)
    weight = ocean["mask"].values
    sea = np.broadcast_to(weight == 1.0, (atm.shape[0],) + weight.shape)
    const = remap(field.copy(data=np.where(np.isnan(field.values), np.nan, 280.0))).values
    finite = np.isfinite(const)
    np.testing.assert_allclose(const[sea & finite], 280.0, rtol=1e-13)
    assert not np.isnan(const[~sea]).any(), "land stays a number"
    out = remap(field).values
    assert np.array_equal(np.isnan(out), np.isnan(const))
    lo, hi = np.nanmin(field.values), np.nanmax(field.values)
    if not opts.get("conserve"):
        inside = out[sea & np.isfinite(out)]
        assert inside.min() >= lo * (1 - 1e-15) and inside.max() <= hi * (1 + 1e-15)
    unreached = int(np.isnan(out[sea]).sum())
    if where == "few":
        assert unreached == 0
        plain = remap(atm).values
        # Only the points near the missing nodes change.
        assert 0 < np.count_nonzero(bits(out) != bits(plain)) < 0.05 * out.size
    else:
        assert unreached < 0.02 * sea.sum(), unreached


def test_a_record_without_nan_keeps_its_bits_and_records_are_independent(coast):
    ocean, atm = coast
    remap = peltrix.Remapper(ocean, conserve=True)
    field = atm.values.copy()
    field[0][land_nodes(ocean, atm)] = np.nan
    mixed = remap(atm.copy(data=field)).values
    plain = remap(atm).values
    assert np.array_equal(bits(mixed[1]), bits(plain[1]))
    assert not np.array_equal(bits(mixed[0]), bits(plain[0]))


def test_tile_gives_nan_to_the_points_of_missing_nodes(coast):
    ocean, atm = coast
    remap = peltrix.Remapper(ocean, method="tile")
    field = with_nan(atm, ocean, "few")
    out, plain = remap(field).values, remap(atm).values
    changed = bits(out) != bits(plain)
    assert np.isnan(out[changed]).all() and changed.any()
    assert np.all(ocean["mask"].values[np.isnan(out[0])] != 0.0)


def test_limits_refuse_a_record_with_missing_values(coast):
    ocean, atm = coast
    field = with_nan(atm, ocean, "few")
    with pytest.raises(ValueError, match=r"ST, record 1: limits are not applied to a record with missing values"):
        peltrix.Remapper(ocean, conserve=True, lower=100.0)(field)


@pytest.mark.parametrize("density, message", [
    (2, r"ST, record 2: 4 missing values \(NaN\) cannot be packed at density 2"),
    (4, r"ST, record 2: 4 missing values \(NaN\) cannot be packed at density 4"),
    (1, None),
])
def test_to_records_refuses_nan_when_packing(coast, tmp_path, density, message):
    ocean, atm = coast
    values = atm.values.copy()
    values[1, 3, 4:8] = np.nan
    data = atm.copy(data=values)
    if message:
        with pytest.raises(ValueError, match=message):
            peltrix.to_records(data, tmp_path / "a.ccc", density=density)
        assert not (tmp_path / "a.ccc").exists()
    else:
        peltrix.to_records(data, tmp_path / "a.ccc", density=density)
        back = peltrix.open_records(tmp_path / "a.ccc")["ST"].values
        assert np.array_equal(np.isnan(back), np.isnan(values))
