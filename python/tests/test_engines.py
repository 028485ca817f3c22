"""The engines of a process: one geometry per grid pair, shared by the
threads that remap on it, each with a workspace of its own."""

import numpy as np
import xarray as xr

import peltrix
from peltrix import remap
from conftest import bits


def test_threads_share_one_geometry_and_give_the_bits_of_one(ocean, atm):
    remapper = peltrix.Remapper(ocean, conserve=True, lower=200.0, upper=330.0)
    want = remapper(atm).values
    made = remap.engines_built()
    lazy = remapper(xr.concat([atm] * 4, dim="record").chunk({"record": 1}))
    got = lazy.compute(scheduler="threads", num_workers=4).values
    np.testing.assert_array_equal(bits(got), bits(np.concatenate([want] * 4)))
    # The geometry of the first call serves the four threads.
    assert remap.engines_built() == made


def test_geometries_unused_longest_go_beyond_the_few_kept(ocean, atm):
    """Many atmosphere grids: the process keeps a few geometries, the ones
    used last, and remakes one that went when it is needed again."""
    remapper = peltrix.Remapper(ocean)
    first = remapper.geometry(33, 16)[0]
    with remap._pool(first).engine():
        pass
    for nlata in range(2, 2 * (remap._KEEP + 1) + 1, 2):
        with remap._pool(remapper.geometry(9, nlata)[0]).engine() as engine:
            assert engine.nlata == nlata
    assert first.token not in remap._POOLS
    assert len(remap._POOLS) == remap._KEEP
    made = remap.engines_built()
    np.testing.assert_array_equal(bits(remapper(atm).values), bits(peltrix.Remapper(ocean)(atm).values))
    assert remap.engines_built() == made + 1
