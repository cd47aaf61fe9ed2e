#!/usr/bin/python3
"""Golden pairs for model files, computed in float64 with numpy alone (no PyTorch): the fixed
input high-passes, the LSTM + dense residual network, the fixed output high-passes, at the file's
training rate (96 kHz when it gives none).

    /usr/bin/python3 tools/golden_pairs.py models/tube_T_44k.json ...           # writes models/golden/<stem>.golden.json
    /usr/bin/python3 tools/golden_pairs.py --check models/tube_T.json ...       # compares with the pair on disk

The input is the exporter's golden signal (training/brimstack3_training/export.py, golden_input),
so a file without filters gets the pair the exporter writes, to float64 rounding.
"""
import argparse
import json
import sys
from pathlib import Path

import numpy as np

GOLDEN_LEN = 2048


def golden_input(seed=7):
    rng = np.random.default_rng(seed)
    n = np.arange(GOLDEN_LEN)
    env = np.clip(np.minimum(n - 100, 1700 - n) / 200.0, 0, 1)
    return 0.27 * env * np.sin(2 * np.pi * 1003.0 / 96000.0 * n) + 0.03 * rng.standard_normal(GOLDEN_LEN)


def highpass(x, corners, fs):
    """First-order bilinear high-passes prewarped at each corner, in series."""
    for f in corners:
        k = np.tan(np.pi * f / fs)
        b0, a1 = 1.0 / (1.0 + k), (1.0 - k) / (1.0 + k)
        y = np.zeros_like(x)
        x1 = y1 = 0.0
        for n, v in enumerate(x):
            y1 = b0 * (v - x1) + a1 * y1
            x1 = v
            y[n] = y1
        x = y
    return x


def as_loaded(values):
    """The plug-in reads each weight as a double and narrows it to float32."""
    return np.asarray(values, dtype=np.float32).astype(np.float64)


def network(sd, u):
    """u + Linear(LSTM(u)), PyTorch gate order i, f, g, o."""
    w_ih, w_hh = as_loaded(sd["rec.weight_ih_l0"]), as_loaded(sd["rec.weight_hh_l0"])
    bias = as_loaded(sd["rec.bias_ih_l0"]) + as_loaded(sd["rec.bias_hh_l0"])
    w_lin, b_lin = as_loaded(sd["lin.weight"])[0], as_loaded(sd["lin.bias"])[0]
    hidden = w_hh.shape[1]
    h, c = np.zeros(hidden), np.zeros(hidden)
    sig = lambda z: 1.0 / (1.0 + np.exp(-z))
    y = np.empty_like(u)
    for n, v in enumerate(u):
        z = w_ih[:, 0] * v + w_hh @ h + bias
        i, f = sig(z[:hidden]), sig(z[hidden:2 * hidden])
        g, o = np.tanh(z[2 * hidden:3 * hidden]), sig(z[3 * hidden:])
        c = f * c + i * g
        h = o * np.tanh(c)
        y[n] = v + w_lin @ h + b_lin
    return y


def golden(model):
    md = model["model_data"]
    if md.get("input_size") != 1:
        raise SystemExit("only single-input networks have golden pairs")
    fs = float(md.get("sample_rate", 96000.0))
    x = golden_input()
    u = highpass(x, md.get("input_highpass_hz", []), fs)
    return x, highpass(network(model["state_dict"], u), md.get("output_highpass_hz", []), fs)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--check", action="store_true", help="compare with the golden pair on disk instead of writing it")
    ap.add_argument("models", nargs="+")
    a = ap.parse_args(argv)
    worst_all = 0.0
    for path in map(Path, a.models):
        x, y = golden(json.loads(path.read_text()))
        target = path.parent / "golden" / f"{path.stem}.golden.json"
        if a.check:
            on_disk = json.loads(target.read_text())
            worst = float(np.max(np.abs(np.asarray(on_disk["output"]) - y)))
            worst_all = max(worst_all, worst)
            print(f"{path.name}: max |difference| from {target.name} {worst:.3g}")
        else:
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(json.dumps({"input": x.tolist(), "output": y.tolist()}))
            print(f"{path.name}: wrote {target}")
    return 1 if worst_all > 1e-9 else 0


if __name__ == "__main__":
    sys.exit(main())
