"""Dask: lazy and parallel, the same bits; the geometry once per worker."""

import numpy as np
import pytest

import peltrix
from peltrix import remap
from conftest import bits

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
