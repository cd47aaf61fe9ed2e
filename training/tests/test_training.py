import json

import numpy as np
import pytest

from brimstack3_training import analysis, export, report, train
from brimstack3_training.model import run

NAMES = ["tube_T", "tube_P2_od"]


@pytest.fixture(scope="module")
def quick_models(tmp_path_factory):
    out = tmp_path_factory.mktemp("quick")
    train.main([a for n in NAMES for a in ("--model", n)] + ["--quick", "--out", str(out), "--jobs", "2"])
    return out


def test_quick_training_produces_shippable_files(quick_models):
    from brimstack3_training import config
    stems = [config.file_stem(n, fs) for fs in config.TRAIN_RATES for n in NAMES]
    for stem in stems:
        net = export.load_model(quick_models / f"{stem}.json")
        g = json.loads((quick_models / "golden" / f"{stem}.golden.json").read_text())
        assert len(g["input"]) == len(g["output"]) == 2048
        assert np.all(np.isfinite(g["output"]))
        # silence after a loud input must come out as silence, offset included
        s = analysis.stress(lambda x, fs: run(net.set_run_rate(fs), x), net.fs)
        assert s["finite"] and s["tail"] < 1e-3, s
        # the coupling caps travel with the file as fixed stages
        assert net.input_highpass_hz and net.output_highpass_hz
    summary = json.loads((quick_models / "checkpoints" / "summary.json").read_text())
    assert sorted(m["stem"] for m in summary["models"]) == sorted(stems)


def test_training_resumes_from_checkpoint(tmp_path, capsys):
    args = ["--model", "tube_P1", "--rate", "44100", "--quick", "--out", str(tmp_path), "--jobs", "1"]
    train.main(args)
    first = (tmp_path / "tube_P1_44k.json").read_text()
    train.main(args)
    assert "resumed at step" in capsys.readouterr().out
    assert (tmp_path / "tube_P1_44k.json").read_text() == first


def test_report_runs_on_trained_models(quick_models, tmp_path):
    out = tmp_path / "r.md"
    report.main(["--quick", "--model", "tube_T", "--models", str(quick_models), "--jobs", "1", "--out", str(out)])
    text = out.read_text()
    for section in ("Targets (networks)", "ESR at 96 kHz", "ESR at 88.2 kHz", "ESR at 44.1 kHz", "Character", "Level calibration",
                    "Robustness", "| tube_T_44k |"):
        assert section in text
    level_row = next(l for l in text.splitlines() if l.startswith("| tube_T | 3.908"))
    assert level_row.endswith("ok |"), level_row  # the calibrated-gain start is on level


@pytest.mark.parametrize("name, fs", [("tube_T", 96000.0), ("tube_P1", 44100.0)])
def test_linear_start_follows_the_circuit_bass_response(name, fs):
    """A network starts from the stage's small-signal response, bass roll-off and phase included,
    fitted on quiet noise: compare the complex gain of start and circuit at a few frequencies.
    The coupling caps' poles are the file's fixed stages; the units fit the cathode's shelf."""
    import torch
    from brimstack3_training import analysis, config, reference
    from brimstack3_training.model import TubeNet

    rng = np.random.default_rng(3)
    noise = 0.02 * rng.standard_normal((2, int(0.4 * fs)))
    net = TubeNet(gain=10 ** (config.TARGET_LEVEL_DB[name] / 20), fs=fs, **train.stages(name))
    net.init_from_circuit(torch.as_tensor(noise, dtype=torch.float32),
                    torch.as_tensor(reference.render(name, noise, fs), dtype=torch.float32))

    # A flat gain is 150 % off at 40 Hz.  With the caps' poles left to units of at most 5 ms the
    # start was 9 % off at 40 Hz, and the trained networks up to +6.7 dB at 25 Hz; through the
    # fixed stages it is within 2.3 % at 25 Hz and 0.9 % at 40 Hz.
    limits = {25.0: 0.04, 40.0: 0.02, 120.0: 0.02, 1000.0: 0.02}
    freqs = tuple(limits)
    ref = analysis.small_signal_gain(lambda x, rate: reference.render(name, x, rate), fs, freqs)
    start = analysis.small_signal_gain(lambda x, rate: run(net, x), fs, freqs)
    for f, r, g in zip(freqs, ref, start):
        assert abs(g - r) < limits[f] * abs(r), (f, r, g)


def test_envelope_start_follows_the_bias_shift_of_hot_bursts():
    """Grid current after a hot peak shifts the stage's bias and with it the clipping point; a
    memoryless fit can't follow that, the start with the envelope unit (and its shifted bends) can."""
    import torch
    from brimstack3_training import config, reference
    from brimstack3_training.model import TubeNet

    fs = config.FS_TRAIN
    t = np.arange(int(0.12 * fs)) / fs
    bursts = np.stack([a * np.sin(2 * np.pi * f * t) * (t > 0.01) * (t < 0.07)
                       for a, f in ((0.5, 200.0), (1.5, 330.0), (0.8, 1000.0), (2.5, 110.0))])
    x = torch.as_tensor(bursts, dtype=torch.float32)
    y = torch.as_tensor(reference.render("tube_T_od", bursts, fs), dtype=torch.float32)
    residual = {}
    for label, envelope in (("static", None), ("envelope", config.ENVELOPE_SEARCH)):
        net = TubeNet(gain=10 ** (config.TARGET_LEVEL_DB["tube_T_od"] / 20))
        residual[label] = net.init_from_circuit(x, y, envelope=envelope)
    assert residual["envelope"] < 0.7 * residual["static"], residual


def test_fitted_start_stays_bounded_and_falls_silent_after_overloads():
    """out = x + net(x) with a bounded net runs on with x once every unit saturates, where the circuit
    clips at about 2: a start fitted on bursts up to 3 and one overload (as the training set has them;
    without it, through the fixed output high-pass, 1.27 times the bound) must stay within max(4, |x|)
    up to 10 (with leaky units that kept integrating past the clipping point, the held charge swung
    the output to 1.06 times that), and its leaky units, saturated by the overload,
    must have let go 100 ms later at every rate the network runs at (at 88.2 kHz its time constants,
    counted in samples, last 1.09 times as long)."""
    import torch
    from brimstack3_training import analysis, config, reference
    from brimstack3_training.model import TubeNet

    fs = config.FS_TRAIN
    t = np.arange(int(0.15 * fs)) / fs
    rng = np.random.default_rng(4)
    x = np.stack([a * np.sin(2 * np.pi * f * t) * np.minimum(1, t / 0.01) * (t < 0.1)
                  for a, f in ((0.05, 60.0), (0.3, 200.0), (0.8, 1000.0), (1.5, 90.0), (3.0, 330.0), (3.0, 50.0),
                               (8.0, 200.0))]
                 + [0.02 * rng.standard_normal(t.size)])
    net = TubeNet(gain=10 ** (config.TARGET_LEVEL_DB["tube_T"] / 20), **train.stages("tube_T"))
    net.init_from_circuit(torch.as_tensor(x, dtype=torch.float32),
                          torch.as_tensor(reference.render("tube_T", x, fs), dtype=torch.float32), envelope=None)
    for rate in config.RUN_RATES[fs]:
        sigs, n_on = analysis.stress_inputs(rate)
        sigs = {k: v for k, v in sigs.items() if not k.startswith("step")}   # held DC: see test_shipped_models
        x = np.stack(list(sigs.values()))
        y = run(net.set_run_rate(rate), x)
        assert np.all(np.isfinite(y)), rate
        assert np.max(np.abs(y) / np.maximum(4.0, np.abs(x))) <= 1.0, rate
        assert np.max(np.abs(y[:, n_on + int(0.1 * rate):])) < 1e-3, rate


def test_tones_loss_is_zero_on_the_circuit_at_any_phase_and_sees_a_missing_harmonic():
    """The tones run on across windows of any length; their harmonic error must be measured
    against the circuit's harmonics turned to the phase the window's last period starts at."""
    import torch
    from brimstack3_training.analysis import harmonic_norms, harmonic_targets

    def curve(x):                       # a memoryless stage with 2nd and 3rd harmonics
        return x + 0.2 * x ** 2 - 0.3 * x ** 3

    targets = harmonic_targets(curve, periods=1)
    tones = train.Tones(targets)
    tones.next(1000)
    for length in (3000, 2048, 5000, 4097):
        x = tones.next(length)[..., 0].double().numpy()
        assert float(tones.harmonic_loss(torch.as_tensor(curve(x)))) < 1e-8, length
    x = tones.next(2048)[..., 0].double().numpy()
    no_h2 = x - 0.3 * x ** 3            # H3 right, H2 gone: all of the loss is the missing harmonic
    loss = float(tones.harmonic_loss(torch.as_tensor(no_h2)))
    h2 = np.abs(targets[1][:, 0]) ** 2
    assert loss == pytest.approx(np.mean(h2 / harmonic_norms(targets[1])), rel=1e-3)
    assert tones.harmonic_loss(torch.as_tensor(no_h2[:, :2000])) is None


def test_harmonic_rows_give_the_start_the_circuits_even_order_character():
    """A waveform fit leaves harmonics of a few percent almost unweighted; with the steady tones'
    harmonics in the fit, the overdriven triode's start must be even-order dominant as the
    circuit is (H2/H3 of 33 at 0.05 and 7 at 0.2) and its waveform fit no worse."""
    import torch
    from brimstack3_training import config, reference
    from brimstack3_training.analysis import harmonic_targets
    from brimstack3_training.model import TubeNet

    fs = config.FS_TRAIN
    t = np.arange(int(0.12 * fs)) / fs
    rng = np.random.default_rng(6)
    x = np.stack([a * np.sin(2 * np.pi * f * t) * np.minimum(1, t / 0.01)
                  for a, f in ((0.05, 150.0), (0.2, 700.0), (0.6, 2500.0), (1.5, 330.0))]
                 + [0.1 * rng.standard_normal(t.size)])
    y = reference.render("tube_T_od", x, fs)
    ref = analysis.character(lambda s, rate: reference.render("tube_T_od", s, rate))
    got, waveform = {}, {}
    for label, tones in (("waveform", None), ("tones", harmonic_targets(lambda s: reference.render("tube_T_od", s)) + (0.1,))):
        net = TubeNet(gain=10 ** (config.TARGET_LEVEL_DB["tube_T_od"] / 20))
        net.init_from_circuit(torch.as_tensor(x, dtype=torch.float32), torch.as_tensor(y, dtype=torch.float32),
                              envelope=None, tones=tones)
        y_hat = run(net, x)
        waveform[label] = analysis.esr(analysis.highpass10(y, fs), analysis.highpass10(y_hat, fs))
        got[label] = analysis.character(lambda s, rate: run(net, s))
    # (here the waveform fit alone gives 1.9 and 0.48, with the tones 17 and 4.6)
    for amp in (0.05, 0.2):
        assert got["tones"][amp][1] > 0.4 * ref[amp][1], (amp, got, ref)
    assert waveform["tones"] < 1.2 * waveform["waveform"], waveform
