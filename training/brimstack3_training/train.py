"""Train the tube networks.

    python3 -m brimstack3_training.train --all            # all six, two processes
    python3 -m brimstack3_training.train --model tube_T   # one
    python3 -m brimstack3_training.train --all --quick    # seconds, for CI

Each network trains on long pieces with truncated BPTT: a no-grad warm-up
longer than the circuit's memory, then a run of consecutive windows with the
LSTM state carried from one to the next (detached), one Adam step per window.
The loss is a per-piece-normalised ESR (pre-emphasised and plain) plus a DC
term, so quiet pieces count as much as loud ones, plus the harmonic error of
a set of steady tones that run along in every batch (Tones).
"""
import argparse
import json
import math
import multiprocessing as mp
from concurrent.futures import ProcessPoolExecutor
import os
import signal
import time
from dataclasses import asdict, replace
from pathlib import Path

import numpy as np
import torch

from . import analysis, config, data, export, reference
from .model import TubeNet


def prepare(name, dcfg, fs=config.FS_TRAIN):
    """Training and validation pieces with the circuit's output; the low sines
    (data.bass_pieces) close the training set."""
    xs, ys = {}, {}
    for split in ("train", "val"):
        x, _ = data.dataset_cached(split, fs, dcfg)
        if split == "train":
            x = np.concatenate([x, data.bass_pieces(fs, dcfg)])
        xs[split] = torch.as_tensor(x, dtype=torch.float32)
        ys[split] = torch.as_tensor(reference.render_cached(name, x, split, fs), dtype=torch.float32)
    return xs, ys


def stages(name):
    """The fixed linear stages network `name` carries: its circuit's coupling-cap poles."""
    st = config.VOICINGS[name].stage
    return {"input_highpass_hz": (st.input_highpass_hz,), "output_highpass_hz": (st.output_highpass_hz,)}


def _pe(y, a):
    return y[:, 1:] - a * y[:, :-1]


def piece_norms(y, a, floor=config.LOSS_FLOOR_RMS):
    """Per-piece mean energy (plain, pre-emphasised): the loss denominators.

    Floored at the energy of a quiet but not silent piece: below that, errors
    count in absolute terms, otherwise the 0.001-level pieces demand output
    offsets far below what Adam's step size can hold and swamp the rest."""
    pe_floor = floor ** 2 * (1 - a) ** 2
    e, e_pe = y.pow(2).mean(1), _pe(y, a).pow(2).mean(1)
    # Half way (geometric mean) between normalising each piece by its own
    # energy and by the set's mean energy: quiet pieces still count far more
    # than their energy, but the loud ones, where saturation is hardest to
    # learn and which dominate the error a listener hears, are not drowned out.
    # Capped at three times a piece's own-energy weight: the overloads far past
    # the useful range (peaks up to 10) are there to teach boundedness, and
    # weighted by energy they took over the gradient.
    return (torch.maximum(torch.sqrt(e * e.mean()), e / 3) + floor ** 2,
            torch.maximum(torch.sqrt(e_pe * e_pe.mean()), e_pe / 3) + pe_floor)


def loss_fn(y_hat, y, norm_plain, norm_pe, cfg):
    err = y_hat - y
    plain = (err.pow(2).mean(1) / norm_plain).mean()
    pe = (_pe(err, cfg.pre_emphasis).pow(2).mean(1) / norm_pe).mean()
    dc = (err.mean(1).pow(2) / norm_plain).mean()
    return 0.5 * (plain + pe) + cfg.dc_weight * dc


class Tones:
    """The steady tones (analysis.TONE_*) as extra rows of every training batch.

    They run on without end: each call continues every tone where the last
    one stopped, from the state the last one left, so they stay in their
    steady state while the batch's pieces come and go.  harmonic_loss compares
    a window's last period with the circuit's harmonics, each tone's error
    relative to its own distortion energy."""

    def __init__(self, targets):
        x, ref, cyc = targets                       # as from analysis.harmonic_targets
        n = analysis.TONE_PERIOD
        self.period = torch.as_tensor(np.asarray(x)[:, -n:], dtype=torch.float32)
        self.ref = torch.as_tensor(ref, dtype=torch.complex64)
        self.norm = torch.as_tensor(analysis.harmonic_norms(ref), dtype=torch.float32)
        self.cyc = cyc
        self.phase, self.state = 0, None
        # e^(2 pi i m c / n) per sample of delay: the circuit's harmonics as
        # seen from a period that starts `phase` samples into the tone
        m = torch.as_tensor(np.outer(cyc, analysis.TONE_HARMONICS), dtype=torch.float64)
        self._turn = 2 * math.pi * m / n

    def next(self, length):
        """The tones' next `length` samples, [tones, length, 1]."""
        idx = (self.phase + torch.arange(length)) % analysis.TONE_PERIOD
        self.phase = int((self.phase + length) % analysis.TONE_PERIOD)
        return self.period[:, idx, None]

    def harmonic_loss(self, y_hat):
        """Relative harmonic error of the output y_hat [tones, length] of the
        samples next() handed out last (None if shorter than a period)."""
        n = analysis.TONE_PERIOD
        if y_hat.shape[1] < n:
            return None
        start = (self.phase - n) % n                 # where the last period began
        ref = self.ref * torch.polar(torch.ones_like(self._turn), self._turn * start).to(self.ref.dtype)
        err = analysis.harmonic_bins(y_hat[:, -n:], self.cyc) - ref
        return (err.abs().pow(2).sum(1) / self.norm).mean()


def with_tones(x, state, tones):
    """Batch input x [batch, length, 1] and state (None: from rest) with the
    tones' next rows appended (unchanged without tones)."""
    if tones is None:
        return x, state
    if state is None:
        state = tuple(torch.zeros(1, x.shape[0], t.shape[2]) for t in tones.state)
    return (torch.cat([x, tones.next(x.shape[1])]),
            tuple(torch.cat([s, t], 1) for s, t in zip(state, tones.state)))


def split_tones(y, state, batch, tones):
    """Undo with_tones on the output: the batch's rows and (detached) state;
    the tones keep theirs."""
    if tones is not None:
        tones.state = tuple(s[:, batch:].detach() for s in state)
    return y[:batch], tuple(s[:, :batch].detach() for s in state)


@torch.no_grad()
def validate(net, x, y, cfg, tones=None, chunk=16384):
    """Mean per-piece loss over whole pieces, from rest, plus the harmonic
    term on the tones (given as analysis.harmonic_targets) run from rest.

    Measured on the network as it would ship: with its rest output trimmed to
    zero (export.finalize).  Behind the output high-pass a constant offset is
    invisible to the loss except as the transient from rest; in training it
    drifted to 0.12, and measured untrimmed a network that had improved on
    its start (0.0043 against 0.0071) looked four times worse."""
    net = net.copy()
    net.zero_offset()
    state, outs = None, []
    for i in range(0, x.shape[1], chunk):
        o, state = net(x[:, i:i + chunk, None], state)
        outs.append(o[..., 0])
    y_hat = torch.cat(outs, 1)
    npl, npe = piece_norms(y, cfg.pre_emphasis)
    loss = float(loss_fn(y_hat, y, npl, npe, cfg))
    if tones is not None:
        t = Tones(tones)
        o, _ = net(t.next(tones[0].shape[1]))
        loss += cfg.harmonic_weight * float(t.harmonic_loss(o[..., 0]))
    return loss


def train_one(name, cfg=config.TrainConfig(), dcfg=config.DATA, out_dir=config.MODELS_DIR,
              ckpt_dir=config.CHECKPOINT_DIR, log=print, fs=config.FS_TRAIN):
    stem = config.file_stem(name, fs)
    log = (lambda m, _log=log: _log(m.replace(f"{name}:", f"{stem}:", 1))) if stem != name else log
    if name in cfg.harmonic_skip:
        cfg = replace(cfg, harmonic_weight=0.0)
    torch.set_num_threads(1)
    torch.manual_seed(cfg.seed)
    rng = np.random.default_rng(cfg.seed)
    t_prep = time.time()
    xs, ys = prepare(name, dcfg, fs)
    log(f"{name}: data ready in {time.time() - t_prep:.0f}s "
        f"({xs['train'].numel() / fs:.0f}s train audio)")
    xtr, ytr = xs["train"], ys["train"]
    npl, npe = piece_norms(ytr, cfg.pre_emphasis)
    # The overloads past 3.5 are there to keep the network bounded, not to be
    # fitted: at full weight their errors (tens of percent) were most of the
    # loss, and the steps they drove cost the useful range accuracy.
    overload = xtr.abs().amax(1) > 3.5
    npl[overload] *= cfg.overload_discount
    npe[overload] *= cfg.overload_discount

    # the steady tones whose harmonics the start and the loss fit as such
    targets = None
    if cfg.harmonic_weight > 0:
        targets = analysis.harmonic_targets(lambda x: reference.render(name, x, fs))

    def new_net():
        return TubeNet(gain=10 ** (config.TARGET_LEVEL_DB[name] / 20), fs=fs, **stages(name))
    net = new_net()
    net.freeze_fitted_units()
    opt = torch.optim.Adam(net.parameters(), lr=cfg.lr)
    ckpt_dir = Path(ckpt_dir)
    ckpt_dir.mkdir(parents=True, exist_ok=True)
    ckpt = ckpt_dir / f"{stem}.pt"
    step, elapsed = 0, 0.0
    budget_s = cfg.minutes * 60 * (cfg.od_time_factor if config.VOICINGS[name].od else 1.0) \
        * cfg.rate_time_factor.get(fs, 1.0)
    best = (math.inf, None)
    if ckpt.exists():
        c = torch.load(ckpt)
        if c.get("cfg") == asdict(cfg):
            net.load_state_dict(c["net"])
            opt.load_state_dict(c["opt"])
            step, elapsed = c["step"], c["elapsed"]
            net.envelope = c.get("envelope")
            best = (c["best_val"], c["best_net"])
            rng = np.random.default_rng([cfg.seed, step])
            log(f"{name}: resumed at step {step}, {elapsed / 60:.1f} min, best val {best[0]:.5f}")
        else:
            log(f"{name}: checkpoint from another configuration ignored")
    if step == 0:
        # Start from a least-squares fit of the circuit (TubeNet.init_from_circuit)
        # on every fourth training piece, all levels, weighted as the loss weighs them;
        # with and without the envelope unit.  The envelope start is trained
        # unless its validation loss is clearly the worse one: it costs 13 of the
        # units training can shape freely, but what it sets up (clipping that
        # follows the bias shift) the gradient steps hardly find on their own.
        # Every piece peaking past 1 joins the fit: the saturation (and the
        # overload unit's weight) is only pinned down where the circuit clips.
        hot = torch.nonzero(xtr.abs().amax(1) > 1.0)[:, 0]
        bass = torch.arange(xtr.shape[0] - len(data.bass_pieces(fs, dcfg)), xtr.shape[0])
        fit = torch.unique(torch.cat([torch.arange(0, xtr.shape[0], 4), hot, bass]))
        n = min(xtr.shape[1], int(0.6 * fs))
        starts = []
        for envelope in ([config.ENVELOPE_SEARCH, None] if cfg.envelope_start else [None]):
            cand = new_net()
            residual = cand.init_from_circuit(xtr[fit, :n], ytr[fit, :n], (1 / npl[fit]).numpy(),
                                              envelope=envelope, log=lambda m: log(f"{name}: {m}"),
                                              tones=None if targets is None else targets + (cfg.harmonic_weight,))
            v = validate(cand, xs["val"], ys["val"], cfg, targets)
            log(f"{name}: start fitted on {len(fit)} pieces {'with' if envelope else 'without'} envelope unit, "
                f"weighted residual {residual:.2e}, val {v:.5f}")
            starts.append((v, cand))
        v, chosen = starts[0] if starts[0][0] <= cfg.envelope_preference * starts[-1][0] else starts[-1]
        net.load_state_dict(chosen.state_dict())
        net.envelope = chosen.envelope
        # The start is a model in its own right: training has to beat it.
        best = (v, {k: t.clone() for k, t in net.state_dict().items()})

    def save():
        torch.save({"cfg": asdict(cfg), "net": net.state_dict(), "opt": opt.state_dict(), "step": step,
                    "elapsed": elapsed, "best_val": best[0], "envelope": net.envelope,
                    "best_net": best[1], "stages": stages(name)}, ckpt)

    # Stop early (keeping the best weights so far) on SIGTERM or when a file
    # named STOP appears in the checkpoint folder: deadlines beat schedules.
    stop_file = ckpt_dir / "STOP"

    n_pieces, length = xtr.shape
    run_len = cfg.warmup + cfg.windows_per_run * cfg.window
    t0 = time.time() - elapsed
    last_val = time.time()

    def progress():
        # The schedule runs on wall-clock time (or steps, whichever ends first)
        # so a slow, shared machine still finishes on time with a decayed LR.
        return max(step / cfg.max_steps, (time.time() - t0) / budget_s)

    tones = None
    if targets is not None:
        tones = Tones(targets)
        with torch.no_grad():
            _, tones.state = net(tones.next(targets[0].shape[1]))
    done = progress() >= 1.0
    n_run = 0
    while not done:
        idx = torch.as_tensor(rng.integers(0, n_pieces, cfg.batch))
        # Every few runs start cold: zero state at the top of the pieces (which
        # open with silence), loss from the first sample.  The plug-in starts
        # from zero state, and warm runs alone never see that transient, which
        # then comes out as a click on every reset.
        cold = n_run % cfg.cold_every == 0
        n_run += 1
        skip = 0 if cold else cfg.warmup
        start = np.zeros(cfg.batch, int) if cold else rng.integers(0, length - run_len + 1, cfg.batch)
        pos = torch.as_tensor(start)[:, None] + torch.arange(run_len)[None]
        xb = xtr[idx[:, None], pos][..., None]
        yb = ytr[idx[:, None], pos]
        state = None
        if not cold:
            with torch.no_grad():
                y_hat, state = net(*with_tones(xb[:, :cfg.warmup], None, tones))
                _, state = split_tones(y_hat, state, cfg.batch, tones)
        for w in range(cfg.windows_per_run):
            a = skip + w * cfg.window
            lr = cfg.lr_min + 0.5 * (cfg.lr - cfg.lr_min) * (1 + math.cos(math.pi * min(progress(), 1.0)))
            lr *= min(1.0, (step + 1) / 50)            # short warm-up of the step size
            for g in opt.param_groups:
                g["lr"] = lr
            y_all, state = net(*with_tones(xb[:, a:a + cfg.window], state, tones))
            y_hat, state = split_tones(y_all, state, cfg.batch, tones)
            loss = loss_fn(y_hat[..., 0], yb[:, a:a + cfg.window], npl[idx], npe[idx], cfg)
            if tones is not None:
                h = tones.harmonic_loss(y_all[cfg.batch:, :, 0])
                if h is not None:
                    loss = loss + cfg.harmonic_weight * h
            opt.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
            opt.step()
            step += 1
            if step == 20:
                log(f"{name}: {(time.time() - t0) / step * 1000:.0f} ms/step")
            if progress() >= 1.0:
                break
        elapsed = time.time() - t0
        done = progress() >= 1.0
        if _STOP["flag"] or stop_file.exists():
            log(f"{name}: stop requested at step {step}")
            done = True
        if done or time.time() - last_val > cfg.val_every_s:
            v = validate(net, xs["val"], ys["val"], cfg, targets)
            if v < best[0]:
                best = (v, {k: t.clone() for k, t in net.state_dict().items()})   # finalize trims its offset
            log(f"{name}: step {step} {elapsed / 60:.1f}/{budget_s / 60:.0f} min lr {lr:.2e} "
                f"loss {float(loss):.5f} val {v:.5f} best {best[0]:.5f}")
            save()
            last_val = time.time()
    net.load_state_dict(best[1])
    # Trim the little offset left at rest so silence stays under the
    # plug-in's noise floor (not done during training: forcing the rest
    # output to zero there moved the error into the start-up transient),
    # then the level.
    scale = export.finalize(net, name)
    log(f"{name}: output scaled by {scale:.4f} for level")
    path = export.export_all(net, name, out_dir)
    info = {"name": name, "stem": stem, "sample_rate": fs, "steps": step, "minutes": elapsed / 60,
            "best_val": best[0], "train_audio_s": xtr.numel() / fs, "envelope": net.envelope,
            "harmonic_weight": cfg.harmonic_weight}
    (Path(ckpt_dir) / f"{stem}.info.json").write_text(json.dumps(info))
    log(f"{name}: exported {path} (best val {best[0]:.5f}, {elapsed / 60:.1f} min)")
    return info


# Set by SIGTERM (installed by _worker): the network in training stops with its
# best weights so far, and no further network starts.
_STOP = {"flag": False}


def _worker(jobs, quick, out_dir, ckpt_dir, minutes, logfile, until=None):
    """Train each (name, training rate) of `jobs` in turn."""
    signal.signal(signal.SIGTERM, lambda *_: _STOP.update(flag=True))
    cfg = config.QUICK if quick else config.TrainConfig()
    if minutes is not None:
        cfg = replace(cfg, minutes=minutes)
    dcfg = config.QUICK_DATA if quick else config.DATA

    def weight(job):
        return (cfg.od_time_factor if config.VOICINGS[job[0]].od else 1.0) * cfg.rate_time_factor.get(job[1], 1.0)

    def log(msg):
        line = time.strftime("%H:%M:%S ") + msg
        print(line, flush=True)
        if logfile:
            with open(logfile, "a") as f:
                f.write(line + "\n")
    infos = []
    for job in jobs:
        n, fs = job
        if (Path(ckpt_dir) / "STOP").exists() or _STOP["flag"]:
            log(f"{config.file_stem(n, fs)}: not started, stop requested (existing model file left as is)")
            continue
        c = cfg
        if until is not None:
            # share what is left before the deadline among the networks still
            # to train (1 minute each kept back for data and export)
            rest = jobs[jobs.index(job):]
            left_min = (until - time.time()) / 60 - len(rest)
            c = replace(cfg, minutes=max(0.5, min(cfg.minutes, left_min / sum(weight(r) for r in rest))))
        infos.append(train_one(n, c, dcfg, out_dir, ckpt_dir, log, fs))
    return infos


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--all", action="store_true", help="train all six networks")
    ap.add_argument("--model", action="append", choices=config.MODEL_NAMES, default=[])
    ap.add_argument("--rate", type=float, action="append", choices=config.TRAIN_RATES,
                    help="training rate (repeatable; default: every rate the plug-in ships)")
    ap.add_argument("--quick", action="store_true", help="a few steps on tiny data (pipeline check)")
    ap.add_argument("--minutes", type=float, help="training time per network")
    ap.add_argument("--until", help="finish by this UTC time (HH:MM today): shortens the per-network budgets")
    ap.add_argument("--jobs", type=int, default=2, help="parallel processes (one thread each)")
    ap.add_argument("--out", default=str(config.MODELS_DIR))
    ap.add_argument("--checkpoints", default=None)
    ap.add_argument("--fresh", action="store_true", help="ignore existing checkpoints")
    ap.add_argument("--log", default=None)
    a = ap.parse_args(argv)
    names = list(config.MODEL_NAMES) if a.all else a.model
    if not names:
        ap.error("give --all or --model")
    ckpt_dir = Path(a.checkpoints or (Path(a.out) / "checkpoints" if a.quick else config.CHECKPOINT_DIR))
    jobs_list = [(n, fs) for fs in (a.rate or config.TRAIN_RATES) for n in names]
    if a.fresh:
        for n, fs in jobs_list:
            (ckpt_dir / f"{config.file_stem(n, fs)}.pt").unlink(missing_ok=True)
    until = None
    if a.until:
        hh, mm = map(int, a.until.split(":"))
        now = time.time()
        until = now - now % 86400 + hh * 3600 + mm * 60
    jobs = max(1, min(a.jobs, len(jobs_list)))
    # longest (OverDrive) jobs spread over the workers
    groups = [jobs_list[i::jobs] for i in range(jobs)]
    t = time.time()
    if jobs == 1:
        infos = _worker(jobs_list, a.quick, a.out, ckpt_dir, a.minutes, a.log, until)
    else:
        # An executor, not a Pool: a worker that dies raises here instead of leaving us waiting.
        with ProcessPoolExecutor(jobs, mp_context=mp.get_context("spawn")) as pool:
            res = [pool.submit(_worker, g, a.quick, a.out, ckpt_dir, a.minutes, a.log, until) for g in groups]

            # `kill` of this command reaches only this process: pass it on, so
            # the workers stop as they would on their own SIGTERM (keeping and
            # exporting their best weights) instead of training on orphaned.
            def forward(*_):
                for p in list(getattr(pool, "_processes", {}).values()):
                    p.terminate()
            previous = signal.signal(signal.SIGTERM, forward)
            try:
                infos = [i for r in res for i in r.result()]
            finally:
                signal.signal(signal.SIGTERM, previous)
    Path(ckpt_dir).mkdir(parents=True, exist_ok=True)
    summary = {"wall_minutes": (time.time() - t) / 60, "models": infos}
    (Path(ckpt_dir) / "summary.json").write_text(json.dumps(summary, indent=1))
    print(f"trained {len(infos)} networks in {summary['wall_minutes']:.1f} min")


if __name__ == "__main__":
    main()
