"""Accuracy report: shipped networks against their reference stages.

    python3 -m brimstack3_training.report [--out ../models/REPORT.md]
"""
import argparse
import json
import multiprocessing as mp
from concurrent.futures import ProcessPoolExecutor
import os
import platform
import time
from pathlib import Path

import numpy as np
import torch

from . import analysis, config, data, export, reference
from .model import run

BAND_NAMES = ["<0.02", "0.02-0.1", "0.1-0.5", "0.5-1", ">1"]
# ESR targets (all test pieces) by OverDrive and the rate the network runs at; the 44.1 kHz set is
# judged on the host-rate path it runs on, the 96 kHz set at 96 and 88.2 kHz.
TARGET = {False: {96000.0: 0.007, 88200.0: 0.02, 44100.0: 0.01},
          True: {96000.0: 0.02, 88200.0: 0.08, 44100.0: 0.025}}
ESR_RATES = {96000.0: (96000.0, 88200.0), 44100.0: (44100.0,)}
BASS_DB = 1.0            # small-signal gain against the circuit, 25-120 Hz
THD_RELATIVE = 0.2       # THD at amplitudes 0.8 and 3.0 against the circuit's
THD_AMPS = (0.8, 3.0)


def net_fn(net):
    return lambda x, fs: run(net.set_run_rate(fs), x)


def accuracy(name, net, fs, dcfg=config.DATA):
    x, levels = data.dataset("test", fs, dcfg)
    y = reference.render_cached(name, x, f"test-{fs:.0f}", fs)
    y_hat = run(net.set_run_rate(fs), x)
    y, y_hat = analysis.highpass10(y, fs), analysis.highpass10(y_hat, fs)
    res = {}
    for label, sel in [("all", np.ones(len(levels), bool))] + [
            (b, (levels >= lo) & (levels < hi)) for b, (lo, hi) in zip(BAND_NAMES, config.LEVEL_BANDS)]:
        if not sel.any():
            continue
        res[label] = (analysis.esr(y[sel], y_hat[sel]),
                      analysis.esr(analysis.pre_emph(y[sel]), analysis.pre_emph(y_hat[sel])))
    return res


def pct(v):
    return f"{100 * v:.2f}%"


def model_results(job, models_dir, dcfg):
    """Everything the report says about one network file (runs in a worker)."""
    name, fs = job
    torch.set_num_threads(1)
    net = export.load_model(Path(models_dir) / f"{config.file_stem(name, fs)}.json", torch.float32)
    ref = lambda x, rate: reference.render(name, x, rate)
    x = reference.program(fs)
    return {
        "name": name, "fs": fs,
        "esr": {rate: accuracy(name, net, rate, dcfg) for rate in ESR_RATES[fs]},
        "char_net": analysis.character(net_fn(net), fs),
        "char_ref": analysis.character(ref, fs),
        "bass": (analysis.small_signal_gain(net_fn(net), fs), analysis.small_signal_gain(ref, fs)),
        "level_ref": reference.gain_db(x, reference.render(name, x, fs)),
        "level_net": reference.gain_db(x, run(net.set_run_rate(fs), x)),
        "stress": {rate: analysis.stress(net_fn(net), rate) for rate in config.RUN_RATES[fs]},
        "reset": reset_blip(net.set_run_rate(fs), fs),
    }


def reset_blip(net, fs=config.FS_TRAIN):
    """Silence from zero state (a plug-in reset): largest |y| and when it stays below 1e-4."""
    y = np.abs(run(net, np.zeros(int(0.05 * fs))))
    loud = np.nonzero(y >= 1e-4)[0]
    return {"peak": float(y.max()), "settled_ms": 0.0 if loud.size == 0 else 1000.0 * (loud[-1] + 1) / fs}


def bass_error_db(r):
    """Worst |gain against the circuit| in dB over 25-120 Hz."""
    g_net, g_ref = r["bass"]
    return max(abs(20 * np.log10(abs(a / b))) for f, a, b in zip(analysis.BASS_FREQS, g_net, g_ref) if 25 <= f <= 120)


def thd_misses(r):
    """[(amplitude, relative THD error, H2/H3 on the wrong side)] of THD_AMPS."""
    out = []
    for a in THD_AMPS:
        (tn, hn), (tr, hr) = r["char_net"][a], r["char_ref"][a]
        out.append((a, tn / tr - 1, (hn > 1) != (hr > 1)))
    return out


def target_checks(res, keys):
    """[(target, [stems that miss it], stems checked)] for the networks (not the circuits)."""
    def od(k):
        return config.VOICINGS[k[0]].od

    def stem(k):
        return config.file_stem(*k)

    checks = []

    def check(text, cands, ok):
        cands = [k for k in keys if k in cands]
        if cands:
            checks.append((text, [stem(k) for k in cands if not ok(k)], len(cands)))

    for fs, label, sets in ((96000.0, "96 kHz", 96000.0), (88200.0, "88.2 kHz", 96000.0),
                            (44100.0, "44.1 kHz (host-rate path)", 44100.0)):
        for is_od in (False, True):
            group = [k for k in keys if k[1] == sets and od(k) == is_od]
            tgt = TARGET[is_od][fs]
            kind = "OverDrive" if is_od else "plain"
            check(f"ESR at {label} <= {pct(tgt)} ({kind}, all pieces)", group,
                  lambda k, fs=fs, tgt=tgt: res[k]["esr"][fs]["all"][0] <= tgt)
            if fs == 44100.0:
                check(f"ESR at {label} <= {pct(tgt)} ({kind}, each level band)", group,
                      lambda k, fs=fs, tgt=tgt: all(v[0] <= tgt for v in res[k]["esr"][fs].values()))
    ch = lambda k, a: res[k]["char_net"][a]
    check(f"small-signal gain within +-{BASS_DB:g} dB of the circuit's, 25-120 Hz", keys,
          lambda k: bass_error_db(res[k]) <= BASS_DB)
    check(f"THD at {' and '.join(f'{a:g}' for a in THD_AMPS)} within +-{100 * THD_RELATIVE:.0f} % (relative) of "
          "the circuit's, H2/H3 on its side of 1", keys,
          lambda k: all(abs(e) <= THD_RELATIVE and not side for _, e, side in thd_misses(res[k])))
    plain = [k for k in keys if not od(k)]
    hot = [k for k in keys if od(k)]
    check("plain: THD < 1 % at 0.05 and < 10 % at 0.8", plain, lambda k: ch(k, 0.05)[0] < 0.01 and ch(k, 0.8)[0] < 0.10)
    check("OverDrive: THD >= 10 % at 0.8", hot, lambda k: ch(k, 0.8)[0] >= 0.10)
    check("T: even-order dominant (H2 > H3) at 0.05 and 0.2", [k for k in keys if k[0] in ("tube_T", "tube_T_od")],
          lambda k: ch(k, 0.05)[1] > 1 and ch(k, 0.2)[1] > 1)

    def partner_t(k):
        return ("tube_T_od" if od(k) else "tube_T", k[1])
    check("P1/P2: H2/H3 at most half of T's at 0.2 (more odd-order)",
          [k for k in keys if "_P" in k[0] and partner_t(k) in keys],
          lambda k: ch(k, 0.2)[1] <= 0.5 * ch(partner_t(k), 0.2)[1])
    check("level within +-0.5 dB", keys, lambda k: abs(res[k]["level_net"] - config.TARGET_LEVEL_DB[k[0]]) <= 0.5)
    check("overloads up to 10 at every rate the network runs at: finite, |y| <= max(4, |x|), silent (< 0.001) "
          "100 ms after", keys,
          lambda k: all(st["finite"] and st["bound_ratio"] <= 1.0 and st["tail"] < 1e-3 for st in res[k]["stress"].values()))
    return checks


def report(names=config.MODEL_NAMES, models_dir=config.MODELS_DIR, dcfg=config.DATA, jobs=2, rates=config.TRAIN_RATES):
    t = time.time()
    keys = [(n, fs) for fs in rates for n in names]
    if jobs > 1:
        with ProcessPoolExecutor(jobs, mp_context=mp.get_context("spawn")) as pool:
            res = dict(zip(keys, pool.map(model_results, keys, [models_dir] * len(keys), [dcfg] * len(keys))))
    else:
        res = {k: model_results(k, models_dir, dcfg) for k in keys}
    stem = lambda k: config.file_stem(*k)
    lines = ["# Brimstack3 tube networks: accuracy report", "",
             f"Generated {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} by "
             "`python3 -m brimstack3_training.report` "
             f"({platform.machine()}, {os.cpu_count()} cores, torch {torch.__version__}, "
             f"{(time.time() - t) / 60:.0f} min).", "",
             "Each tube stage ships as two networks: `<name>` trained at 96 kHz for the oversampled path (Ultra, "
             "and hosts at 48 kHz and above) and `<name>_44k` trained at 44.1 kHz for the host-rate path; the "
             "plug-in runs the one whose training rate is nearest the rate its network runs at. Both carry their "
             "circuit's coupling-cap poles as fixed first-order high-passes (`input_highpass_hz`, "
             "`output_highpass_hz`), applied at the rate the network runs at.", ""]
    lines += ["## Targets (networks)", "", "| target | met by | missed by |", "|---|---|---|"]
    for text, missed, total in target_checks(res, keys):
        lines.append(f"| {text} | {total - len(missed)} of {total} | {', '.join(missed) or '-'} |")
    lines.append("")
    infos = [Path(config.CHECKPOINT_DIR) / f"{stem(k)}.info.json" for k in keys]
    if dcfg is config.DATA and all(p.exists() for p in infos):
        infos = [json.loads(p.read_text()) for p in infos]
        summary = Path(config.CHECKPOINT_DIR) / "summary.json"
        wall = json.loads(summary.read_text()).get("wall_minutes") if summary.exists() else None

        def start(i):
            e = i.get("envelope", "?")
            return "?" if e == "?" else "fitted" if e is None else \
                f"fitted + envelope (threshold {e['threshold']:g}, {e['tau_ms']:g} ms, kappa {e['kappa']:g})"
        lines += ["Training: two processes at a time, one CPU thread each (no GPU), on a 2-core machine; "
                  f"{sum(i['minutes'] for i in infos):.0f} process-minutes of training in all"
                  + (f", {wall:.0f} minutes wall-clock with data, fits and export" if wall else "")
                  + ". The validation loss is the training loss on the validation pieces plus, weighted as in "
                  "training, the steady tones' harmonic term.", "",
                  "| model | rate | start | harmonic weight | steps | minutes | best validation loss |",
                  "|---|---|---|---|---|---|---|"]
        lines += [f"| {i.get('stem', i['name'])} | {i.get('sample_rate', config.FS_TRAIN) / 1000:g} kHz | {start(i)} | "
                  f"{i.get('harmonic_weight', 0.0):g} | {i['steps']} | {i['minutes']:.1f} | {i['best_val']:.5f} |"
                  for i in infos]
        lines.append("")
    lines += ["ESR = sum(err^2) / sum(ref^2) over the held-out test pieces (never seen in training), "
              "both signals through a 2nd-order 10 Hz Butterworth high-pass first. Each cell: plain ESR / "
              "pre-emphasised (1 - 0.85 z^-1) ESR. Bands by piece peak level; each network against the circuit "
              "rendered at the rate it runs at.", ""]
    for fs in (96000.0, 88200.0, 44100.0):
        rows = [k for k in keys if fs in res[k]["esr"]]
        if not rows:
            continue
        lines += [f"## ESR at {fs / 1000:g} kHz", "",
                  "| model | all | " + " | ".join(BAND_NAMES) + " | target (all) |",
                  "|---|---|" + "---|" * len(BAND_NAMES) + "---|"]
        for k in rows:
            r = res[k]["esr"][fs]
            tgt = TARGET[config.VOICINGS[k[0]].od].get(fs)
            verdict = "-" if tgt is None else f"<= {pct(tgt)} {'met' if r['all'][0] <= tgt else 'MISSED'}"
            lines.append(f"| {stem(k)} | " + " | ".join(f"{pct(r[b][0])} / {pct(r[b][1])}" if b in r else "-"
                                                       for b in ["all"] + BAND_NAMES) + f" | {verdict} |")
        lines.append("")
    lines += ["## Character (1 kHz sine, at each network's training rate)", "",
              "THD (harmonics 2-10), H2/H3: network / reference. Last column: the network's THD against the "
              f"circuit's at {' and '.join(f'{a:g}' for a in THD_AMPS)} (relative; target within "
              f"+-{100 * THD_RELATIVE:.0f} %).", "",
              "| model | " + " | ".join(f"amp {a}" for a in analysis.CHAR_AMPS) + " | THD error |",
              "|---|" + "---|" * len(analysis.CHAR_AMPS) + "---|"]
    for k in keys:
        cn, cr = res[k]["char_net"], res[k]["char_ref"]
        err = ", ".join(f"{e:+.0%}{' (H2/H3 side!)' if side else ''}" for _, e, side in thd_misses(res[k]))
        lines.append(f"| {stem(k)} | " + " | ".join(
            f"{pct(cn[a][0])}, {cn[a][1]:.2f} / {pct(cr[a][0])}, {cr[a][1]:.2f}" for a in analysis.CHAR_AMPS)
            + f" | {err} |")
    lines += ["", "## Small-signal response (at each network's training rate)", "",
              "Sine at amplitude 0.01: network gain against the circuit's, in dB and degrees. The coupling and "
              "cathode caps put the circuit's bass roll-off at 20-60 Hz.", "",
              "| model | " + " | ".join(f"{f:g} Hz" for f in analysis.BASS_FREQS) + " |",
              "|---|" + "---|" * len(analysis.BASS_FREQS)]
    for k in keys:
        g_net, g_ref = res[k]["bass"]
        lines.append(f"| {stem(k)} | " + " | ".join(
            f"{20 * np.log10(abs(a / b)):+.2f} dB, {np.degrees(np.angle(a / b)):+.1f} deg" for a, b in zip(g_net, g_ref)) + " |")
    lines += ["", "## Level calibration", "",
              f"Gain (RMS out / RMS in, residual included) for the calibration program at "
              f"{config.PROGRAM_RMS_DB} dB RMS, at each network's training rate. Tolerance +-0.5 dB.", "",
              "| model | target dB | reference dB | network dB | network error dB |", "|---|---|---|---|---|"]
    for k in keys:
        g_ref, g_net, tg = res[k]["level_ref"], res[k]["level_net"], config.TARGET_LEVEL_DB[k[0]]
        lines.append(f"| {stem(k)} | {tg:.3f} | {g_ref:.3f} | {g_net:.3f} | {g_net - tg:+.3f} "
                     f"{'ok' if abs(g_net - tg) <= 0.5 else 'OUT'} |")
    lines += ["", "## Robustness", "",
              "Loud inputs up to amplitude 10 (sines, noise, steps), then silence, at every rate the plug-in runs "
              "the network at. Bound: max |y| / max(4, |x|), must be <= 1; tail: max |y| from 100 ms after the "
              "input stops, must be < 0.001.", "",
              "| model | rate | finite | bound ratio | tail |", "|---|---|---|---|---|"]
    for k in keys:
        for fs, st in res[k]["stress"].items():
            lines.append(f"| {stem(k)} | {fs / 1000:g} kHz | {st['finite']} | {st['bound_ratio']:.3f} | {st['tail']:.2e} |")
    lines += ["", "Silence from zero state (a reset): largest |y| and when it has stayed below 1e-4. The plug-in "
              "fades in over its first block after every preparation, so this does not reach its output.", "",
              "| model | peak | settled after |", "|---|---|---|"]
    for k in keys:
        r = res[k]["reset"]
        lines.append(f"| {stem(k)} | {r['peak']:.4f} | {r['settled_ms']:.2f} ms |")
    return "\n".join(lines) + "\n"


def main(argv=None):
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", help="also write the report here (markdown)")
    ap.add_argument("--models", default=str(config.MODELS_DIR))
    ap.add_argument("--model", action="append", choices=config.MODEL_NAMES)
    ap.add_argument("--quick", action="store_true", help="tiny test set (pipeline check)")
    ap.add_argument("--rate", type=float, action="append", choices=config.TRAIN_RATES)
    ap.add_argument("--jobs", type=int, default=2)
    a = ap.parse_args(argv)
    text = report(names=a.model or config.MODEL_NAMES, models_dir=a.models,
                  dcfg=config.QUICK_DATA if a.quick else config.DATA, jobs=a.jobs, rates=a.rate or config.TRAIN_RATES)
    print(text)
    if a.out:
        Path(a.out).write_text(text)


if __name__ == "__main__":
    main()
