"""Dask: lazy and parallel, the same bits; the geometry once per worker."""

import numpy as np
import pytest

import peltrix
from peltrix import cli, remap
from conftest import OCEAN_FILES, bits

OPTIONS = {"conserve": True, "lower": 200.0, "upper": 330.0}


def _stacked(atm, copies):
    """More records: the three of the sample, several times over, chunked one
    record per block."""
    import xarray as xr

    return xr.concat([atm] * copies, dim="record").chunk({"record": 1})


def test_lazy_on_threads_gives_the_same_bits(ocean, atm):
    remapper = peltrix.Remapper(ocean, **OPTIONS)
    want = remapper(atm).values
    lazy = remapper(_stacked(atm, 4))
    assert lazy.chunks[0] == (1,) * 12
    got = lazy.compute(scheduler="threads", num_workers=4).values
    np.testing.assert_array_equal(bits(got), bits(np.concatenate([want] * 4)))


def test_coasts_on_two_worker_processes_give_the_bits_of_one(coast_sample):
    distributed = pytest.importorskip("distributed")
    ocean = peltrix.open_ocean(*(coast_sample / n for n in ("lono.ccc", "lato.ccc", "dao.ccc", "betao.ccc")))
    atm = peltrix.open_records(coast_sample / "atm.ccc")["ST"]
    remapper = peltrix.Remapper(ocean, **OPTIONS)
    want = remapper(atm).values
    lazy = remapper(_stacked(atm, 2))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster):
        got = lazy.compute().values
    np.testing.assert_array_equal(bits(got), bits(np.concatenate([want] * 2)))


def test_two_worker_processes_give_the_bits_of_one(ocean, atm):
    distributed = pytest.importorskip("distributed")
    remapper = peltrix.Remapper(ocean, **OPTIONS)
    want = remapper(atm).values
    lazy = remapper(_stacked(atm, 4))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        got = lazy.compute().values
        built = client.run(remap.engines_built)
    np.testing.assert_array_equal(bits(got), bits(np.concatenate([want] * 4)))
    # Twelve tasks, one geometry made per worker process.
    assert sorted(built.values()) == [1, 1]


def _mask_halved(*files):
    """The ocean grid of ``files`` with its weights changed after the start."""
    ocean = peltrix.open_ocean(*files)
    return ocean.assign(mask=ocean["mask"] * 0.5)


def test_a_geometry_from_files_travels_without_its_arrays(sample, atm):
    """A geometry whose ocean can be read again is pickled without the ocean
    arrays; the engine made from the files read again gives the same bits,
    and files changed since the start are refused."""
    import functools
    import pickle

    files = [sample / n for n in OCEAN_FILES]
    fields = np.ascontiguousarray(atm.values)
    remapped = {}
    for source in (functools.partial(peltrix.open_ocean, *files), functools.partial(_mask_halved, *files)):
        remapper = peltrix.Remapper(peltrix.open_ocean(*files), **OPTIONS)
        remapper._ocean_source = source
        geometry, _ = remapper.geometry(atm.sizes["lon"], atm.sizes["lat"])
        sent = pickle.loads(pickle.dumps(geometry))
        assert sent.lon is None and len(pickle.dumps(geometry)) < 4096
        for g in (geometry, sent):
            out = np.empty((fields.shape[0],) + geometry.ocean_shape)
            try:
                g.build().remap(fields, out, 0, False)
            except ValueError as e:
                assert g is sent and source.func is _mask_halved and "read again" in str(e)
                continue
            remapped.setdefault(source.func, []).append(bits(out))
    np.testing.assert_array_equal(*remapped[peltrix.open_ocean])
    assert len(remapped[_mask_halved]) == 1


def test_the_commands_blocks_on_two_workers_give_the_bytes_of_one_process(sample, tmp_path):
    """The command's cluster: its blocks shared evenly by the two worker
    processes, each of which reads the ocean grid itself and makes one
    engine; the output is the bytes of one process."""
    pytest.importorskip("distributed")
    import argparse

    args = argparse.Namespace(ocean=[str(sample / n) for n in OCEAN_FILES], workers=2, scheduler=None)
    remapper = peltrix.Remapper(cli.ocean_source(args)(), **OPTIONS)
    remapper._ocean_source = cli.ocean_source(args)
    cli.remap_records(sample / "atm.ccc", tmp_path / "one.ccc", remapper, None, None, None, 1, cli.Progress(0, ""))
    with cli._client(args) as client:
        cli.remap_records(sample / "atm.ccc", tmp_path / "two.ccc", remapper, None, None, client, 1,
                          cli.Progress(0, ""))
        built = client.run(remap.engines_built)
    assert (tmp_path / "two.ccc").read_bytes() == (tmp_path / "one.ccc").read_bytes()
    assert sorted(built.values()) == [1, 1]


@pytest.mark.parametrize("count, chunk, slots, sizes", [
    (24, 8, 1, [8, 8, 8]),
    (24, 8, 2, [6, 6, 6, 6]),  # not 16 records on one worker and 8 on the other
    (25, 8, 1, [7, 6, 6, 6]),
    (25, 8, 3, [5, 4, 4, 4, 4, 4]),
    (3, 8, 2, [2, 1]),
    (3, 1, 2, [1, 1, 1]),
    (1, 8, 4, [1]),
])
def test_blocks_of_records(count, chunk, slots, sizes):
    from peltrix import cli

    assert np.diff(cli._blocks(count, chunk, slots)).tolist() == sizes
