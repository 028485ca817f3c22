"""Record files: the program's bytes, its values, the labels, bad files."""

import os
import warnings

import numpy as np
import pytest
import xarray as xr

import peltrix
from peltrix import records
from conftest import bits, mksample


@pytest.mark.parametrize("density", [0, 1, 2, 3, 4])
def test_round_trip_gives_the_programs_bytes(tmp_path, density):
    folder = mksample(tmp_path / "s", atmos="65x32", records=2, npack=density)
    original = (folder / "atm.ccc").read_bytes()
    ds = peltrix.open_records(folder / "atm.ccc")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        peltrix.to_records(ds["ST"], tmp_path / "again.ccc", density=density)
    assert (tmp_path / "again.ccc").read_bytes() == original
    # Lazily, record by record, the same values.
    lazy = peltrix.open_records(folder / "atm.ccc", chunks={"record": 1})
    assert lazy["ST"].chunks[0] == (1, 1)
    np.testing.assert_array_equal(bits(lazy["ST"].values), bits(ds["ST"].values))


def test_coordinates_and_labels(sample):
    ds = peltrix.open_records(sample / "atm.ccc")
    st = ds["ST"]
    assert st.dims == ("record", "lat", "lon")
    assert st.shape == (3, 16, 33)
    lat, lon = ds["lat"].values, ds["lon"].values
    assert lon[0] == 0.0 and lon[-1] == 360.0 and np.all(np.diff(lon) == 11.25)
    np.testing.assert_allclose(lat[-1], 81.6505906, atol=1e-6)
    np.testing.assert_array_equal(lat, -lat[::-1])
    assert list(ds["step"].values) == [1, 2, 3] and list(ds["level"].values) == [1, 1, 1]
    assert st.attrs["kind"] == "GRID" and st.attrs["kform"] == 0
    assert list(st.attrs["npack"]) == [-1, 2, 4]


@pytest.mark.parametrize("density", [0, 1, 2])
def test_values_as_the_program_reads_them(tmp_path, density):
    values = np.array([[-0.0, 1.0, np.nan, 2.5], [0.0, -3.0, 7.0, 1e-300]])
    da = xr.DataArray(values[None], dims=("record", "lat", "lon"), name="X",
                      coords={"level": ("record", [4294967295])})
    if density >= 2:
        # Packing has no missing value (NaN would read back as the record's
        # smallest value): refused, naming the record and the count.
        with pytest.raises(ValueError, match=r"X, record 1: 1 missing value \(NaN\) cannot be packed at density 2"):
            peltrix.to_records(da, tmp_path / "x.ccc", density=density)
        da = da.fillna(-3.0)
    peltrix.to_records(da, tmp_path / "x.ccc", density=density)
    back = peltrix.open_records(tmp_path / "x.ccc")["X"]
    assert int(back["level"][0]) == -1  # a level beyond 2^31 - 1 reads as the negative it stands for
    got = back.values[0]
    if density == 0:
        np.testing.assert_array_equal(bits(got), bits(values))
    elif density == 1:
        assert not np.signbit(got[0, 0]) and np.isnan(got[0, 2])
        np.testing.assert_array_equal(got[1], values[1])
    else:
        assert got[0, 2] == -3.0
        assert got[1, 2] == 7.0


def test_several_variables_and_other_kinds(tmp_path):
    a = xr.DataArray(np.ones((2, 4, 5)), dims=("record", "lat", "lon"), coords={"step": ("record", [1, 2])})
    b = xr.DataArray(np.zeros((1, 2, 3)), dims=("record", "lat", "lon"))
    peltrix.to_records(a, tmp_path / "a.ccc", name="AA")
    peltrix.to_records(b, tmp_path / "b.ccc", name="BB")
    # A "LABL" record of 80 characters, made by hand: name words are stored
    # byte-reversed, each record framed by its byte count.
    def word(text):
        return text.ljust(8).encode("ascii")[::-1]

    def frame(payload):
        return len(payload).to_bytes(4, "little") + payload + len(payload).to_bytes(4, "little")

    label = word("LABL") + bytes(8) + word("TEXT") + np.array([0, 1, 1, 0, 0], "<i8").tobytes()
    labl = frame(label) + frame(b" " * 80)
    (tmp_path / "ab.ccc").write_bytes((tmp_path / "a.ccc").read_bytes() + labl + (tmp_path / "b.ccc").read_bytes())
    with pytest.warns(UserWarning, match="1 record.*LABL"):
        ds = peltrix.open_records(tmp_path / "ab.ccc")
    assert ds["AA"].dims == ("record", "lat", "lon")
    assert ds["BB"].dims == ("record_BB", "lat_BB", "lon_BB")


def _record_file(tmp_path, density=1):
    da = xr.DataArray(np.arange(12.0).reshape(1, 3, 4), dims=("record", "lat", "lon"))
    peltrix.to_records(da, tmp_path / "r.ccc", name="R", density=density)
    return (tmp_path / "r.ccc").read_bytes()


@pytest.mark.parametrize("damage, message", [
    (lambda b: b"this is a text file, not records\n", "not a labelled record file"),
    (lambda b: b[:-10], "cut inside the data record"),
    (lambda b: b[:60] + (40).to_bytes(8, "little") + b[68:], "density 40 is beyond 32"),
    (lambda b: b[:44] + (0).to_bytes(8, "little") + b[52:], "4 x 0 values"),
    (lambda b: b[:60] + (1).to_bytes(8, "little") + b[68:], "data record holds 64 bytes, its label needs 96"),
])
def test_bad_files_are_refused(tmp_path, damage, message):
    (tmp_path / "bad.ccc").write_bytes(damage(_record_file(tmp_path, density=2)))
    with pytest.raises(ValueError, match=message):
        peltrix.open_records(tmp_path / "bad.ccc")


def test_records_that_changed_since_the_scan_are_refused_by_the_programs_reader(tmp_path):
    data = _record_file(tmp_path, density=1)
    labels = records.scan(tmp_path / "r.ccc")
    out = np.empty((1, 3, 4))
    for damage, message in (
            (lambda b: b[:-20], r"r.ccc: record 1 \(R\) is cut short"),
            (lambda b: b[:60] + (40).to_bytes(8, "little") + b[68:],
             r"r.ccc: record 1 \(R\): the program's reader refuses it:\n GRID +0 +R +0 +4 +3 +0 +40\nLBLCHK -1")):
        (tmp_path / "r.ccc").write_bytes(damage(data))
        with pytest.raises(ValueError, match=message):
            records.read_into(tmp_path / "r.ccc", labels, out)


def test_a_packed_record_that_overflows_is_refused(tmp_path):
    data = bytearray(_record_file(tmp_path, density=2))
    # Smallest and largest values -1e308 and 1e308: their range overflows.
    data[76:84] = np.array([-1e308]).tobytes()
    data[84:92] = np.array([1e308]).tobytes()
    (tmp_path / "o.ccc").write_bytes(bytes(data))
    with pytest.raises(ValueError, match="record 1 .*overflow"):
        peltrix.open_records(tmp_path / "o.ccc")


@pytest.mark.parametrize("data, kwargs, error, message", [
    (xr.DataArray(np.array([["a", "b"], ["c", "d"]])), {"name": "S"}, ValueError, "must be numbers"),
    (xr.DataArray(np.zeros((2, 2))), {"name": "TOOLONG"}, ValueError, "1 to 4 printable"),
    (xr.DataArray(np.zeros((2, 2))), {}, ValueError, "record name"),
    (xr.DataArray(np.zeros((2, 2))), {"name": "X", "density": 5}, ValueError, "from 0 to 4"),
    (xr.DataArray(np.zeros(4)), {"name": "X"}, ValueError, "two dimensions"),
    (np.zeros((2, 2)), {"name": "X"}, TypeError, "DataArray"),
    (xr.DataArray(np.array([[np.inf, 1.0]])), {"name": "X", "density": 2}, ValueError,
     "X, record 1: the value inf at row 1, column 1: packing the values raised an invalid floating-point"),
    # 16385 x 16385 values stored whole (a view of one value: no memory).
    (xr.DataArray(np.broadcast_to(1.0, (16385, 16385))), {"name": "X"}, ValueError,
     "a record X of 16385 x 16385 values at density 1 takes 2147745800 bytes, beyond the 2147483647"),
])
def test_bad_data_is_refused_and_nothing_is_left(tmp_path, data, kwargs, error, message):
    with pytest.raises(error, match=message):
        peltrix.to_records(data, tmp_path / "out.ccc", **kwargs)
    assert list(tmp_path.iterdir()) == []


def test_ocean_files_of_different_shapes_are_refused(tmp_path):
    paths = []
    for name, shape in (("lon", (3, 4)), ("lat", (3, 4)), ("area", (3, 5)), ("mask", (3, 4))):
        peltrix.to_records(xr.DataArray(np.ones(shape)), tmp_path / f"{name}.ccc", name=name.upper()[:4])
        paths.append(tmp_path / f"{name}.ccc")
    with pytest.raises(ValueError, match="different shapes: lon.ccc 4 x 3, lat.ccc 4 x 3, area.ccc 5 x 3"):
        peltrix.open_ocean(*paths)


def test_files_that_cannot_be_read_as_records_fast(tmp_path):
    """A label of 262144 rows (no Gaussian grid in use has them: their
    latitudes would take many minutes) and a pipe (read more than once, at
    offsets) are refused at once, naming the file."""
    import time

    values = np.zeros((1, 262144, 2))
    peltrix.to_records(xr.DataArray(values, dims=("record", "lat", "lon")), tmp_path / "tall.ccc", name="T")
    start = time.monotonic()
    with pytest.raises(ValueError, match=r"tall.ccc: record 1 \(T\) has 262144 rows, beyond any Gaussian grid in "
                                         r"use \(at most 16384 rows"):
        peltrix.open_records(tmp_path / "tall.ccc")
    assert time.monotonic() - start < 5
    os.mkfifo(tmp_path / "pipe.ccc")
    with pytest.raises(ValueError, match="pipe.ccc is a pipe: an input must be a file that can be read at any "
                                         "offset"):
        peltrix.open_records(tmp_path / "pipe.ccc")
