"""Model files in the format the plug-in loads, plus golden I/O pairs."""
import json
import os
from pathlib import Path

import numpy as np
import torch

from . import config
from .model import TubeNet, run

H = config.HIDDEN
MODEL_DATA = {"model": "SimpleRNN", "input_size": 1, "skip": 1, "output_size": 1,
              "unit_type": "LSTM", "num_layers": 1, "hidden_size": H, "bias_fl": True}
# Facts about a network that the plug-in reads from its file rather than from a copy of its own:
# its level at the calibration program (dB; the processor's make-up gain is 1 dB minus it) and
# the rate it was trained at (Hz).
FACT_KEYS = ("level_db", "sample_rate")
# The fixed linear stages around the network (first-order high-passes, poles in Hz, run at the rate
# the network runs at): u = HPin(x), v = u + net(u), y = HPout(v).
STAGE_KEYS = ("input_highpass_hz", "output_highpass_hz")
MAX_POLES = 4
SHAPES = {
    "rec.weight_ih_l0": (4 * H, 1),
    "rec.weight_hh_l0": (4 * H, H),
    "rec.bias_ih_l0": (4 * H,),
    "rec.bias_hh_l0": (4 * H,),
    "lin.weight": (1, H),
    "lin.bias": (1,),
}
GOLDEN_LEN = 2048


class ExportError(ValueError):
    pass


def _check(state_dict):
    keys = set(state_dict)
    if keys != set(SHAPES):
        raise ExportError(f"unexpected keys: missing {sorted(set(SHAPES) - keys)}, extra {sorted(keys - set(SHAPES))}")
    arrays = {}
    for k, shape in SHAPES.items():
        a = np.asarray(torch.as_tensor(state_dict[k]).detach().cpu().double().numpy())
        if a.shape != shape:
            raise ExportError(f"{k}: shape {a.shape}, expected {shape}")
        if not np.all(np.isfinite(a)):
            raise ExportError(f"{k}: non-finite values")
        arrays[k] = a
    return arrays


def _write_atomic(path, obj):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_text(json.dumps(obj))
    os.replace(tmp, path)


def _check_poles(key, poles):
    poles = [float(f) for f in poles]
    if len(poles) > MAX_POLES or not all(np.isfinite(f) and 1.0 <= f <= 1000.0 for f in poles):
        raise ExportError(f"{key}: expected at most {MAX_POLES} poles within 1-1000 Hz, found {poles}")
    return poles


def export_model(state_dict, path, level_db=None, sample_rate=None, input_highpass_hz=(), output_highpass_hz=()):
    """Write state_dict (PyTorch gate order i, f, g, o) as a model file, with the network's level,
    training rate and fixed high-passes in model_data when given.

    Validates everything first, so a bad model never leaves a file behind."""
    arrays = _check(state_dict)
    model_data = dict(MODEL_DATA)
    for key, value in zip(FACT_KEYS, (level_db, sample_rate)):
        if value is not None:
            if not np.isfinite(value):
                raise ExportError(f"{key}: {value} is not a finite number")
            model_data[key] = float(value)
    for key, poles in zip(STAGE_KEYS, (input_highpass_hz, output_highpass_hz)):
        poles = _check_poles(key, poles)
        if poles:
            model_data[key] = poles
    _write_atomic(path, {"model_data": model_data, "state_dict": {k: a.tolist() for k, a in arrays.items()}})


def model_facts(path):
    """The level (dB) and training rate (Hz) a model file carries (None where it carries none)."""
    d = json.loads(Path(path).read_text())["model_data"]
    return tuple(d.get(key) for key in FACT_KEYS)


def load_model(path, dtype=torch.float64):
    d = json.loads(Path(path).read_text())
    md = d.get("model_data", {})
    shape = {k: v for k, v in md.items() if k not in FACT_KEYS + STAGE_KEYS}
    if shape != MODEL_DATA:
        raise ExportError(f"{path}: unexpected model_data {d.get('model_data')}")
    arrays = _check(d["state_dict"])
    net = TubeNet(fs=md.get("sample_rate", config.FS_TRAIN),
                  input_highpass_hz=_check_poles(STAGE_KEYS[0], md.get(STAGE_KEYS[0], [])),
                  output_highpass_hz=_check_poles(STAGE_KEYS[1], md.get(STAGE_KEYS[1], []))).to(dtype)
    net.load_state_dict({k: torch.as_tensor(a, dtype=dtype) for k, a in arrays.items()})
    net.eval()
    return net


def golden_input(seed=7):
    """Tone burst (~1 kHz at 96 kHz) plus noise, peak ~0.3."""
    rng = np.random.default_rng(seed)
    n = np.arange(GOLDEN_LEN)
    env = np.clip(np.minimum(n - 100, 1700 - n) / 200.0, 0, 1)
    x = 0.27 * env * np.sin(2 * np.pi * 1003.0 / 96000.0 * n) + 0.03 * rng.standard_normal(GOLDEN_LEN)
    return x


def export_golden(model_path, golden_path):
    """Golden pair computed in float64 from the file as written."""
    net = load_model(model_path)
    x = golden_input()
    y = run(net, x)
    _write_atomic(golden_path, {"input": x.tolist(), "output": y.tolist()})
    return x, y


def finalize(net, name):
    """Last touches before shipping: silence to silence, then the level."""
    from . import reference
    net.zero_offset()
    return net.trim_level(reference.program(net.fs), config.TARGET_LEVEL_DB[name], config.LEVEL_TRIM_TOLERANCE_DB)


def export_all(net, name, models_dir=config.MODELS_DIR):
    """The model file of network `name` (at its training rate, with its fixed stages) and its golden pair."""
    models_dir = Path(models_dir)
    stem = config.file_stem(name, net.fs)
    path = models_dir / f"{stem}.json"
    export_model(net.state_dict(), path, config.TARGET_LEVEL_DB[name], net.fs,
                 net.input_highpass_hz, net.output_highpass_hz)
    export_golden(path, models_dir / "golden" / f"{stem}.golden.json")
    return path


def main(argv=None):
    """Re-finalise shipped model files in place (and their golden pairs)."""
    import argparse
    ap = argparse.ArgumentParser(description=main.__doc__)
    ap.add_argument("--models", default=str(config.MODELS_DIR))
    ap.add_argument("--from-checkpoints", action="store_true",
                    help="start from the best weights in training/checkpoints instead of the model files")
    ap.add_argument("--rate", type=float, action="append", help="training rate (default: every one shipped)")
    ap.add_argument("names", nargs="*", default=list(config.MODEL_NAMES))
    a = ap.parse_args(argv)
    for fs in a.rate or config.TRAIN_RATES:
        for name in a.names:
            stem = config.file_stem(name, fs)
            if a.from_checkpoints:
                c = torch.load(config.CHECKPOINT_DIR / f"{stem}.pt")
                net = TubeNet(fs=fs, **c.get("stages", {}))
                net.load_state_dict(c["best_net"])
            else:
                net = load_model(Path(a.models) / f"{stem}.json", torch.float32)
            scale = finalize(net, name)
            export_all(net, name, a.models)
            print(f"{stem}: output scaled by {scale:.4f} for level")


if __name__ == "__main__":
    main()
