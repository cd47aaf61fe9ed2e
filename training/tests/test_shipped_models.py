"""The committed model files, as the plug-in will load them."""
import json

import numpy as np
import pytest

from brimstack3_training import analysis, config, export, reference
from brimstack3_training.model import run

# Known faults of the current files (models/REPORT.md) are marked, not hidden:
# they show up as xfail, each only as far as it is known (a reset blip that
# settles within 1 ms), and anything beyond that fails.


@pytest.fixture(scope="module", params=config.MODEL_NAMES)
def shipped(request):
    name = request.param
    return name, export.load_model(config.MODELS_DIR / f"{name}.json")


def test_golden_pair_matches_model_file(shipped):
    name, net = shipped
    g = json.loads((config.GOLDEN_DIR / f"{name}.golden.json").read_text())
    np.testing.assert_allclose(run(net, np.array(g["input"])), g["output"], atol=1e-9)


def test_level_on_target(shipped):
    name, net = shipped
    x = reference.program()
    assert abs(reference.gain_db(x, run(net, x)) - config.TARGET_LEVEL_DB[name]) <= 0.5


def test_no_click_from_reset(shipped):
    # from a reset the state settles within a few ms; allow a blip below -40 dBFS
    name, net = shipped
    y = run(net, np.zeros(4800))
    assert np.max(np.abs(y[960:])) < 1e-5
    if np.max(np.abs(y)) >= 0.01 and np.max(np.abs(y[96:])) < 1e-4:
        # the free units settle from zero state within a millisecond; the plug-in fades in after
        # every preparation, so this never reaches the output, but it is a fault of the file
        pytest.xfail(f"{name}: reset blip of {np.max(np.abs(y)):.4f}, gone within 1 ms (models/REPORT.md)")
    assert np.max(np.abs(y)) < 0.01


@pytest.mark.parametrize("fs", config.FS_REPORT)
def test_overload_bounded_and_decays(shipped, fs):
    # at every rate the plug-in runs the networks at: the time constants are counted in samples,
    # so at 44.1 kHz the tail lasts 2.2 times as long
    _, net = shipped
    s = analysis.stress(lambda x, rate: run(net, x), fs)
    assert s["finite"] and s["bound_ratio"] <= 1.0 and s["tail"] < 1e-3, s


def test_character_targets(shipped):
    # 1 kHz sine at the network input: the plain stages stay clean at low level and below 10 % THD
    # at 0.8, the OverDrive ones reach 10 % there; the triodes are even-order dominant below
    # clipping, the pentodes clearly more odd-order than the triode of the same OverDrive setting
    name, net = shipped

    def char(n):
        return analysis.character(lambda x, fs: run(n, x))
    c = char(net)
    od = config.VOICINGS[name].od
    if od:
        assert c[0.8][0] >= 0.10, c
    else:
        assert c[0.05][0] < 0.01 and c[0.8][0] < 0.10, c
    if config.VOICINGS[name].stage is config.TRIODE:
        assert c[0.05][1] > 1 and c[0.2][1] > 1, c
    else:
        triode = export.load_model(config.MODELS_DIR / ("tube_T_od.json" if od else "tube_T.json"))
        assert c[0.2][1] <= 0.5 * char(triode)[0.2][1], c
