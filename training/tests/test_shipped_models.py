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
    # from a reset the state settles within a few ms (what is left of the first samples' blip then
    # dies away with the output cap, 7 ms); allow a blip below -40 dBFS
    name, net = shipped
    fs = net.fs
    y = run(net.set_run_rate(fs), np.zeros(int(0.1 * fs)))
    assert np.max(np.abs(y[int(0.01 * fs):])) < 1e-4 and np.max(np.abs(y[int(0.05 * fs):])) < 1e-5
    if np.max(np.abs(y)) >= 0.01 and np.max(np.abs(y[int(0.001 * fs):])) < 1e-4:
        # the free units settle from zero state within a millisecond; the plug-in fades in after
        # every preparation, so this never reaches the output, but it is a fault of the file
        pytest.xfail(f"{name}: reset blip of {np.max(np.abs(y)):.4f}, gone within 1 ms (models/REPORT.md)")
    assert np.max(np.abs(y)) < 0.01


def test_overload_bounded_and_decays(shipped):
    # at every rate the plug-in runs the network at: the time constants are counted in samples
    name, net = shipped
    worst_step = 0.0
    for fs in config.RUN_RATES[net.fs]:
        sigs, n_on = analysis.stress_inputs(fs)
        x = np.stack(list(sigs.values()))
        y = run(net.set_run_rate(fs), x)
        assert np.all(np.isfinite(y)), fs
        assert np.max(np.abs(y[:, n_on + int(0.1 * fs):])) < 1e-3, fs
        ratio = dict(zip(sigs, np.max(np.abs(y) / np.maximum(4.0, np.abs(x)), axis=1)))
        steps = {k: v for k, v in ratio.items() if k.startswith("step")}
        assert all(v <= 1.0 for k, v in ratio.items() if k not in steps), (fs, ratio)
        worst_step = max(worst_step, *steps.values())
    if worst_step > 1.0:
        # the end of a held -10 (a DC step 10 dB past anything the processor can send): the input
        # cap's charge comes back as a +10 jump, which the circuit's grid current clamps and the
        # network follows only in part
        assert worst_step <= 1.15, worst_step
        pytest.xfail(f"{name}: {worst_step:.3f} x max(4, |x|) at the end of a held -10 step (models/REPORT.md)")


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


def test_bass_follows_the_circuit(shipped):
    # small-signal gain against the circuit's at the network's own rate, through the deep bass where
    # the coupling and cathode caps roll the stage off (networks without the caps as fixed stages
    # were up to 6.7 dB hot at 25 Hz)
    name, net = shipped
    freqs = (25.0, 40.0, 60.0, 120.0)
    g_net = analysis.small_signal_gain(lambda x, rate: run(net.set_run_rate(rate), x), net.fs, freqs)
    g_ref = analysis.small_signal_gain(lambda x, rate: reference.render(name, x, rate), net.fs, freqs)
    err_db = 20 * np.log10(np.abs(g_net / g_ref))
    if name in ("tube_P1_od", "tube_P2_od"):
        # the overdriven pentodes' 40 units trade the quiet bass against the clipping: weighting the
        # low sines 8 times in the fit brought tube_P1_od to +1.0 dB at 25 Hz and its test ESR
        # from 1.74 % to 1.96 %
        assert np.all(np.abs(err_db) <= 3.0), dict(zip(freqs, np.round(err_db, 2)))
        if np.any(np.abs(err_db) > 1.0):
            pytest.xfail(f"{name}: {np.max(err_db):+.2f} dB against the circuit at 25 Hz (models/REPORT.md)")
    assert np.all(np.abs(err_db) <= 1.0), dict(zip(freqs, np.round(err_db, 2)))
