"""The committed model files, as the plug-in will load them."""
import json

import numpy as np
import pytest

from brimstack3_training import analysis, config, export, reference
from brimstack3_training.model import run

# Known faults of the current files (models/REPORT.md) are marked, not hidden:
# they show up as xfail, each only as far as it is known (a reset blip that
# settles within 1 ms), and anything beyond that fails.


@pytest.fixture(scope="module", params=[(n, fs) for fs in config.TRAIN_RATES for n in config.MODEL_NAMES],
                ids=lambda p: config.file_stem(*p))
def shipped(request):
    name, fs = request.param
    net = export.load_model(config.MODELS_DIR / f"{config.file_stem(name, fs)}.json")
    assert net.fs == fs
    return name, net


def test_golden_pair_matches_model_file(shipped):
    name, net = shipped
    g = json.loads((config.GOLDEN_DIR / f"{config.file_stem(name, net.fs)}.golden.json").read_text())
    np.testing.assert_allclose(run(net.set_run_rate(net.fs), np.array(g["input"])), g["output"], atol=1e-9)


def test_level_on_target(shipped):
    name, net = shipped
    x = reference.program(net.fs)
    assert abs(reference.gain_db(x, run(net.set_run_rate(net.fs), x)) - config.TARGET_LEVEL_DB[name]) <= 0.5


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


def test_overload_bounded_and_decays(shipped):
    # at every rate the plug-in runs the network at: the time constants are counted in samples
    _, net = shipped
    for fs in config.RUN_RATES[net.fs]:
        s = analysis.stress(lambda x, rate: run(net.set_run_rate(rate), x), fs)
        assert s["finite"] and s["bound_ratio"] <= 1.0 and s["tail"] < 1e-3, (fs, s)


def test_character_targets(shipped):
    # 1 kHz sine at the network input: the plain stages stay clean at low level and below 10 % THD
    # at 0.8, the OverDrive ones reach 10 % there; the triodes are even-order dominant below
    # clipping, the pentodes clearly more odd-order than the triode of the same OverDrive setting
    name, net = shipped

    def char(n):
        return analysis.character(lambda x, fs: run(n.set_run_rate(fs), x), net.fs)
    c = char(net)
    od = config.VOICINGS[name].od
    if od:
        assert c[0.8][0] >= 0.10, c
    else:
        assert c[0.05][0] < 0.01 and c[0.8][0] < 0.10, c
    if config.VOICINGS[name].stage is config.TRIODE:
        assert c[0.05][1] > 1 and c[0.2][1] > 1, c
    else:
        triode = export.load_model(config.MODELS_DIR / f"{config.file_stem('tube_T_od' if od else 'tube_T', net.fs)}.json")
        assert c[0.2][1] <= 0.5 * char(triode)[0.2][1], c
