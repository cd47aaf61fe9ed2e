"""The network exactly as the plug-in runs it: out = in + Linear(LSTM(in))."""
import numpy as np
import torch
from torch import nn

from . import analysis, config


ENVELOPE_SLOPE = 40.0   # input gate of the envelope unit: from shut to open over about 0.1 of input
ENVELOPE_GAIN = 2.0     # cell target per unit of excess over the threshold


def highpass_coefficients(hz, fs):
    """First-order high-pass at hz by the bilinear transform prewarped at hz:
    y[n] = b0 (x[n] - x[n-1]) + a1 y[n-1].  The plug-in computes the same."""
    k = float(np.tan(np.pi * hz / fs))
    return 1.0 / (1.0 + k), (1.0 - k) / (1.0 + k)


_TRIANGLES = {}


def highpass(x, hz, fs, state=None, chunk=256):
    """Run x [batch, time] (torch) through the first-order high-pass at hz.

    state: [batch, 2] (last input, last output), None from rest.  Returns
    (y, new state).  Evaluated in chunks as a product with the filter's
    impulse response, so that the gradient flows through it as fast as
    through any layer (a sample loop in Python would cost more than the LSTM)."""
    b0, a1 = highpass_coefficients(hz, fs)
    if state is None:
        state = torch.zeros(x.shape[0], 2, dtype=x.dtype)
    d = torch.cat([x[:, :1] - state[:, :1], x[:, 1:] - x[:, :-1]], 1) * b0
    key = (a1, chunk, x.dtype)
    if key not in _TRIANGLES:
        i = np.arange(chunk)
        m = np.tril(a1 ** np.maximum(i[:, None] - i[None, :], 0).astype(np.float64))
        _TRIANGLES[key] = (torch.as_tensor(m.T, dtype=x.dtype), torch.as_tensor(a1 ** (i + 1.0), dtype=x.dtype))
    mt, powers = _TRIANGLES[key]
    y_prev, outs = state[:, 1], []
    for s in range(0, x.shape[1], chunk):
        dc = d[:, s:s + chunk]
        n = dc.shape[1]
        yc = dc @ mt[:n, :n] + y_prev[:, None] * powers[:n]
        outs.append(yc)
        y_prev = yc[:, -1]
    return torch.cat(outs, 1), torch.stack([x[:, -1], y_prev], 1)


def highpass_cascade_np(x, poles, fs):
    """highpass_cascade from rest on a numpy array (last axis time), by a recursive filter: for
    the fits, which filter thousands of long feature rows and need no gradient."""
    from scipy import signal
    for hz in poles:
        b0, a1 = highpass_coefficients(hz, fs)
        x = signal.lfilter([b0, -b0], [1.0, -a1], x, axis=-1)
    return x


def highpass_cascade(x, poles, fs, states=None):
    """x through each pole of `poles` in turn; states [batch, 2 * len(poles)] or None."""
    new = []
    for i, hz in enumerate(poles):
        x, st = highpass(x, hz, fs, None if states is None else states[:, 2 * i:2 * i + 2])
        new.append(st)
    return x, (torch.cat(new, 1) if new else torch.zeros(x.shape[0], 0, dtype=x.dtype))


class TubeNet(nn.Module):
    # Cell input tanh(0.7 x) of the leaky units: within 4 % of linear up to
    # |x| = 0.5, and saturating where the valve clips, as the signal the
    # output coupling cap sees does.  With tanh(0.25 x) they went on growing
    # with the input up to |x| = 5, and at the end of an overload their held
    # charge swung the output to 1.5 times max(4, |x|) where the circuit's
    # stays below 3.
    LEAK_INPUT_WEIGHT = 0.7

    def __init__(self, hidden=config.HIDDEN, gain=1.0, fs=config.FS_TRAIN, input_highpass_hz=(),
                 output_highpass_hz=()):
        super().__init__()
        # The fixed linear stages around the network (the coupling caps' poles), and the rate
        # they run at: u = HPin(x), v = u + Linear(LSTM(u)), y = HPout(v).  fs is the rate the
        # network is trained at; run_fs the rate it runs at (the plug-in maps the poles to it).
        self.fs = float(fs)
        self.run_fs = float(fs)
        self.input_highpass_hz = tuple(float(f) for f in input_highpass_hz)
        self.output_highpass_hz = tuple(float(f) for f in output_highpass_hz)
        self.rec = nn.LSTM(1, hidden, batch_first=True)
        self.lin = nn.Linear(hidden, 1)
        # Start as a plain gain (out = gain * in): the target is close to one,
        # and a random output bias would swamp the quiet pieces of a
        # level-balanced loss.  Unit 0 is set up as a near-linear path
        # (input and output gates open, forget gate shut, no recurrence) and
        # the output layer reads only that unit.
        nn.init.zeros_(self.lin.weight)
        nn.init.zeros_(self.lin.bias)
        self.envelope = None    # the envelope unit's settings, once init_from_circuit has set one up
        if gain != 1.0:
            self._init_gain(gain)
        self.zero_offset()

    @torch.no_grad()
    def _init_gain(self, gain, w=0.1):
        H = self.rec.hidden_size
        rows = [0, H, 2 * H, 3 * H]                   # unit 0 in gates i, f, g, o
        for r in rows:
            self.rec.weight_hh_l0[r].zero_()
            self.rec.weight_ih_l0[r].zero_()
            self.rec.bias_hh_l0[r] = 0.0
        self.rec.weight_hh_l0[:, 0] = 0.0             # nobody listens to unit 0
        self.rec.bias_ih_l0[0], self.rec.bias_ih_l0[H], self.rec.bias_ih_l0[3 * H] = 8.0, -8.0, 8.0
        self.rec.bias_ih_l0[2 * H] = 0.0
        self.rec.weight_ih_l0[2 * H, 0] = w
        # small-signal slope of unit 0, measured rather than derived
        self.lin.weight[0, 0] = (gain - 1.0) / self._linear_path_slope(np.linspace(-0.05, 0.05, 101))

    def _clear_unit(self, k):
        """Unit k with no inputs, no listeners, output gate open."""
        H = self.rec.hidden_size
        for r in (k, H + k, 2 * H + k, 3 * H + k):
            self.rec.weight_hh_l0[r].zero_()
            self.rec.weight_ih_l0[r].zero_()
            self.rec.bias_hh_l0[r] = 0.0
            self.rec.bias_ih_l0[r] = 0.0
        self.rec.weight_hh_l0[:, k] = 0.0
        self.rec.bias_ih_l0[3 * H + k] = 8.0

    def _set_leaky(self, k, tau_ms, fs, level):
        """Leaky integrator of the input: input and output gates open, no
        recurrence, forget gate set to tau_ms, the cell held near `level`."""
        H = self.rec.hidden_size
        self._clear_unit(k)
        f = float(np.exp(-1000.0 / (tau_ms * fs)))
        # c += i * tanh(w x) - (1 - f) c settles at i w x / (1 - f): the
        # input gate, not the weight, carries the small factor (1 - f).
        # Adam moves every parameter by about the learning rate a step, so
        # a weight of 3e-4 would be gone in one step; a gate bias of -8 is
        # not, and its step changes the gain by a fraction of a percent.
        q = (1 - f) * level / self.LEAK_INPUT_WEIGHT
        self.rec.bias_ih_l0[k] = float(np.log(q / (1 - q)))          # input gate: the scale
        self.rec.bias_ih_l0[H + k] = float(np.log(f / (1 - f)))      # forget gate: the time constant
        self.rec.weight_ih_l0[2 * H + k, 0] = self.LEAK_INPUT_WEIGHT

    def _set_bend(self, k, w, b, shift_unit=None, kappa=0.0):
        """Memoryless bend tanh(tanh(w (x - kappa h_shift) + b)): input gate open, forget gate shut."""
        H = self.rec.hidden_size
        self._clear_unit(k)
        self.rec.bias_ih_l0[k] = 8.0
        self.rec.bias_ih_l0[H + k] = -8.0
        self.rec.weight_ih_l0[2 * H + k, 0] = w
        self.rec.bias_ih_l0[2 * H + k] = b
        if shift_unit is not None:
            self.rec.weight_hh_l0[2 * H + k, shift_unit] = -w * kappa

    def _set_envelope(self, k, threshold, tau_ms, fs, slope=ENVELOPE_SLOPE, gain=ENVELOPE_GAIN):
        """Leaky integrator of the input's excess past `threshold` (above it
        for a positive threshold, below it for a negative one): the input gate
        opens (a sigmoid of slope times the excess) only on peaks past it, the
        cell then moves towards gain times the excess and leaks away with
        tau_ms.  It stands for the charge grid current leaves on the coupling
        cap, or for the cathode's drift when the valve cuts off: the bias
        shift that moves the clipping point after hot peaks."""
        H = self.rec.hidden_size
        self._clear_unit(k)
        f = float(np.exp(-1000.0 / (tau_ms * fs)))
        side, thr = float(np.sign(threshold)), abs(threshold)
        self.rec.weight_ih_l0[k, 0] = slope * side
        self.rec.bias_ih_l0[k] = -slope * thr
        self.rec.bias_ih_l0[H + k] = float(np.log(f / (1 - f)))
        self.rec.weight_ih_l0[2 * H + k, 0] = gain * (1 - f) * side
        self.rec.bias_ih_l0[2 * H + k] = -gain * (1 - f) * thr

    @torch.no_grad()
    def _fit_readout(self, x, y, wts, read, ridge, tones=None):
        """Output layer = weighted ridge least squares of units `read` against y - x.

        tones = (x, harmonics of the circuit's output, cycles per period,
        weight), as from analysis.harmonic_targets: rows that fit each steady tone's
        harmonics (its last period) relative to its own distortion, together
        weighing `weight` times the waveform rows."""
        u = highpass_cascade_np(x.double().numpy(), self.input_highpass_hz, self.run_fs)
        h, _ = self.rec(torch.as_tensor(u, dtype=x.dtype)[..., None])
        a = h[..., read].double().numpy()
        a = np.concatenate([a, np.ones(a.shape[:2] + (1,))], axis=2)
        direct = u
        if self.output_highpass_hz:
            # y = HPout(u) + sum_k w_k HPout(h_k - h_k at rest): the output stage is linear, so
            # the readout is fitted on filtered features (the bias is zero_offset's to set)
            a[..., :-1] -= self._rest_state()[read].double().numpy()
            a = highpass_cascade_np(a.transpose(0, 2, 1), self.output_highpass_hz, self.run_fs).transpose(0, 2, 1)
            direct = highpass_cascade_np(direct, self.output_highpass_hz, self.run_fs)
        target = y.double().numpy() - direct
        a *= np.sqrt(wts)[:, None, None]
        target *= np.sqrt(wts)[:, None]
        a, target = a.reshape(-1, len(read) + 1), target.reshape(-1)
        if tones is not None:
            xt, ref, cyc, weight = tones
            ut = highpass_cascade_np(xt.double().numpy(), self.input_highpass_hz, self.run_fs)
            ht, _ = self.rec(torch.as_tensor(ut, dtype=xt.dtype)[..., None])
            ht = ht[..., read].double().numpy()
            if self.output_highpass_hz:
                ht = highpass_cascade_np(ht.transpose(0, 2, 1), self.output_highpass_hz, self.run_fs).transpose(0, 2, 1)
            hb = analysis.harmonic_bins(ht[:, -analysis.TONE_PERIOD:], cyc)
            hb = np.concatenate([hb, np.zeros(hb.shape[:2] + (1,))], axis=2)      # the bias has no harmonics
            tw = weight * (target @ target) / len(ref) / analysis.harmonic_norms(ref)
            rows = np.concatenate([hb.real, hb.imag], 1) * np.sqrt(tw)[:, None, None]
            goal = np.concatenate([ref.real, ref.imag], 1) * np.sqrt(tw)[:, None]
            a = np.concatenate([a, rows.reshape(-1, len(read) + 1)])
            target = np.concatenate([target, goal.reshape(-1)])
        # Ridge on standardised columns: the basis functions overlap, and an
        # exact fit would trade huge opposing weights for the last 1e-6 of
        # error; those would ring on after an overload saturated the units.
        scale = np.sqrt(np.mean(a ** 2, axis=0)) + 1e-12
        an = a / scale
        coef = np.linalg.solve(an.T @ an + ridge * len(an) * np.eye(an.shape[1]), an.T @ target) / scale
        self.lin.weight.zero_()
        self.lin.weight[0, read] = torch.as_tensor(coef[:-1], dtype=self.lin.weight.dtype)
        self.lin.bias[0] = float(coef[-1])
        self.zero_offset()
        yw = y.double().numpy() * np.sqrt(wts)[:, None]
        return float(np.sum((a @ coef - target) ** 2) / np.sum(yw ** 2))

    @torch.no_grad()
    def init_from_circuit(self, x, y, piece_weights=None, fs=None, taus_ms=config.LOWPASS_TAUS_MS,
                          static=config.STATIC_UNITS, level=0.25, ridge=1e-3, envelope=config.ENVELOPE_SEARCH,
                          overload_weight=config.OVERLOAD_INPUT_WEIGHT, tones=None, log=None):
        """Start from a fit of the circuit, not from a flat gain.

        The stage is a high-pass with poles at 20-60 Hz (coupling caps,
        cathode bypass) in front of and behind a saturating valve: memory of
        2-10 ms that the network learns only slowly through truncated BPTT
        (started flat, it spent its whole budget on a wrongly placed shelf),
        and a transfer curve that bends from 0.2 on.  So some units are set up
        as a basis the output layer can combine linearly:
          - unit 0, the linear path of _init_gain;
          - leaky integrators (input and output gates open, no recurrence,
            forget gate set to a time constant of taus_ms, the cell held near
            `level`): "gain minus a sum of low-passes" is a partial-fraction
            high-pass;
          - memoryless bends tanh(tanh(w x + b)) for each (w, b) of `static`
            (forget gate shut): soft clipping, asymmetric where b != 0;
          - the overload unit, a bend with the tiny input weight
            overload_weight, linear far past the fitted range: read
            negatively it takes the residual x out of the output, which
            otherwise grows with the input once every other unit saturates;
          - with `envelope` (a dict of candidate thresholds, time constants
            and shifts), one envelope unit (_set_envelope) and the same bends
            again, their input moved by kappa times the envelope: clipping
            that follows the bias shift after hot peaks.  Its threshold, time
            constant and kappa are searched one after the other on half the
            pieces, each keeping the best fit.
        The output layer then reads them by weighted ridge least squares
        against y - x over the given pieces (x, y: [pieces, samples];
        piece_weights: the loss's weight of each piece), and with `tones`
        (x, harmonics, cycles, weight) the steady tones' harmonics as well
        (_fit_readout).  Returns the fit's weighted residual relative to
        sum(y^2).
        """
        fs = self.fs if fs is None else fs
        leaky = list(range(1, 1 + len(taus_ms)))
        bends = list(range(1 + len(taus_ms), 1 + len(taus_ms) + len(static)))
        overload = bends[-1] + 1
        for k, tau in zip(leaky, taus_ms):
            self._set_leaky(k, tau, fs, level)
        for k, (w, b) in zip(bends, static):
            self._set_bend(k, w, b)
        self._set_bend(overload, overload_weight, 0.0)

        x = torch.as_tensor(np.asarray(x), dtype=self.lin.weight.dtype)
        y = torch.as_tensor(np.asarray(y), dtype=self.lin.weight.dtype)
        wts = np.ones(len(x)) if piece_weights is None else np.asarray(piece_weights, dtype=np.float64)
        if tones is not None:
            tones = (torch.as_tensor(np.asarray(tones[0]), dtype=x.dtype),) + tuple(tones[1:])
        read = [0] + leaky + bends + [overload]
        self.envelope = None
        if not envelope:
            return self._fit_readout(x, y, wts, read, ridge, tones)

        env = read[-1] + 1
        shifted = list(range(env + 1, env + 1 + len(static)))
        read = read + [env] + shifted
        choice = {"threshold": envelope["threshold"][0], "tau_ms": envelope["tau_ms"][0],
                  "kappa": envelope["kappa"][0]}
        half = slice(None, None, 2) if len(x) > 1 else slice(None)

        def fit(c, sel):
            self._set_envelope(env, c["threshold"], c["tau_ms"], fs)
            for k, (w, b) in zip(shifted, static):
                self._set_bend(k, w, b, env, c["kappa"])
            return self._fit_readout(x[sel], y[sel], wts[sel], read, ridge, tones)

        for key in ("threshold", "tau_ms", "kappa"):
            scores = {v: fit({**choice, key: v}, half) for v in envelope[key]}
            choice[key] = min(scores, key=scores.get)
        self.envelope = choice
        if log:
            log(f"envelope unit: threshold {choice['threshold']}, {choice['tau_ms']} ms, kappa {choice['kappa']}")
        return fit(choice, slice(None))

    def fitted_units(self, taus_ms=config.LOWPASS_TAUS_MS, static=config.STATIC_UNITS):
        """The units init_from_circuit sets up: the linear path, the leaky
        integrators, the bends, the overload unit and, if it set one up, the envelope unit and the shifted bends."""
        n = 2 + len(taus_ms) + len(static)
        return list(range(n + (1 + len(static) if self.envelope else 0)))

    def freeze_fitted_units(self):
        """Keep the units of the fitted start as they are while the rest learns.

        Their small input weights are the gain of the whole linear response:
        left to Adam, which moves every parameter by about the learning rate a
        step, the linear path's 0.1 fell by a third within 200 steps (the
        easiest way to compress the loud pieces) and took the quiet ones from
        0 % to 14 % error.  The output layer still reads them freely and the
        other units may listen to them; only what feeds them is fixed."""
        H = self.rec.hidden_size

        def hook(grad):
            # which units are fitted is read at each step: the start is chosen after this is set up
            rows = torch.tensor([g * H + k for g in range(4) for k in self.fitted_units()])
            grad = grad.clone()
            grad[rows] = 0
            return grad
        for p in (self.rec.weight_ih_l0, self.rec.weight_hh_l0, self.rec.bias_ih_l0, self.rec.bias_hh_l0):
            p.register_hook(hook)

    def copy(self):
        """An independent copy (weights, fixed stages, rates, envelope settings)."""
        twin = TubeNet(self.rec.hidden_size, fs=self.fs, input_highpass_hz=self.input_highpass_hz,
                       output_highpass_hz=self.output_highpass_hz).to(self.lin.weight.dtype)
        twin.load_state_dict(self.state_dict())
        twin.run_fs, twin.envelope = self.run_fs, self.envelope
        return twin

    def input_filter(self, x, states=None):
        """The fixed input stage on x [batch, time] (from rest unless states given)."""
        y, st = highpass_cascade(x, self.input_highpass_hz, self.run_fs, states)
        return y if states is None else (y, st)

    def output_filter(self, x, states=None):
        y, st = highpass_cascade(x, self.output_highpass_hz, self.run_fs, states)
        return y if states is None else (y, st)

    def set_run_rate(self, fs):
        """Run the fixed stages at fs from now on (the network itself counts samples)."""
        self.run_fs = float(fs)
        return self

    @torch.no_grad()
    def _rest_state(self, settle=4096):
        h, _ = self.rec(torch.zeros(1, settle, 1, dtype=self.lin.weight.dtype))
        return h[0, -1]

    @torch.no_grad()
    def zero_offset(self, settle=4096):
        """Make silence come out as silence: with zero input the LSTM settles
        to a fixed hidden state; cancel its projection through the output bias."""
        self.lin.bias -= self.lin(self._rest_state(settle))

    @torch.no_grad()
    def _linear_path_slope(self, x):
        """Slope of unit 0 over the signal x if it is the linear path of
        _init_gain (within 1e-4 of a straight line through zero), else None."""
        h, _ = self.rec(torch.as_tensor(x, dtype=self.lin.weight.dtype)[None, :, None])
        h = h[0, :, 0].double().numpy()
        slope = float(h @ x / (x @ x))
        line_err = float(np.sum((h - slope * x) ** 2) / max(np.sum((slope * x) ** 2), 1e-30))
        return slope if slope > 0 and line_err < 1e-4 else None

    @torch.no_grad()
    def trim_level(self, x, target_db, tolerance_db=0.0):
        """Bring the program x out within tolerance_db of target_db (to the
        nearest edge of that window) by scaling the whole output.

        The processor's make-up gain assumes each network's level to within
        half a dB; a loss that balances pieces does not pin the level of a
        typical program that tightly (tube_P1_od came out 0.87 dB low).  The
        gain g goes into the output layer and, as (g - 1) x, into the linear
        path, so the network's shape is kept.  Scaling only the network branch
        instead reached the level by reshaping the curve: it took tube_P1_od
        from 3.4 % to 17 % test ESR.  A network without a linear path
        (unit 0 from _init_gain) falls back to that.  Returns the gain."""
        x = np.asarray(x, dtype=np.float64)
        y = run(self, x)
        now_db = 10 * np.log10((y @ y) / (x @ x))
        if abs(now_db - target_db) <= tolerance_db:
            return 1.0
        goal = target_db + (tolerance_db if now_db > target_db else -tolerance_db)
        slope = self._linear_path_slope(x)
        if slope is None:
            return self._scale_branch(x, goal)
        g = 10 ** ((goal - now_db) / 20)
        self.lin.weight *= g
        self.lin.bias *= g
        self.lin.weight[0, 0] += (g - 1) / slope
        return float(g)

    @torch.no_grad()
    def _scale_branch(self, x, target_db):
        """Scale the network branch so that x comes out at target_db."""
        n = run(self, x) - x
        sxx, sxn, snn = x @ x, x @ n, n @ n
        g2 = 10 ** (target_db / 10)
        # |x + a n|^2 = g2 |x|^2  ->  snn a^2 + 2 sxn a + sxx (1 - g2) = 0
        disc = sxn ** 2 - snn * sxx * (1 - g2)
        if snn <= 0 or disc < 0:
            raise ValueError("level cannot be reached by scaling the network branch")
        roots = [(-sxn + r) / snn for r in (np.sqrt(disc), -np.sqrt(disc))]
        a = min(roots, key=lambda r: abs(r - 1))
        self.lin.weight *= a
        self.lin.bias *= a
        return float(a)

    def forward(self, x, state=None):
        """x: [batch, time, 1] -> (y [batch, time, 1], state).

        state: (h, c) of the LSTM, and with fixed stages also their states ([1, batch, 2 per
        pole]), every part with the batch along dim 1."""
        if not (self.input_highpass_hz or self.output_highpass_hz):
            h, state = self.rec(x, state)
            return x + self.lin(h), state
        b = x.shape[0]
        zeros = lambda n: torch.zeros(1, b, 2 * n, dtype=x.dtype)
        rec_state, s_in, s_out = (None, zeros(len(self.input_highpass_hz)), zeros(len(self.output_highpass_hz))) \
            if state is None else (state[:2], state[2], state[3])
        u, s_in = self.input_filter(x[..., 0], s_in[0])
        h, rec_state = self.rec(u[..., None], rec_state)
        y, s_out = self.output_filter(u + self.lin(h)[..., 0], s_out[0])
        return y[..., None], tuple(rec_state) + (s_in[None], s_out[None])


@torch.no_grad()
def run(net, x, chunk=16384):
    """Run a whole signal (1-D or [batch, time] numpy/tensor) from zero state.

    Chunked so hours of audio don't need gigabytes of hidden-state storage."""
    p = next(net.parameters())
    x = torch.as_tensor(x, dtype=p.dtype)
    squeeze = x.dim() == 1
    if squeeze:
        x = x[None]
    x = x[..., None]
    outs, state = [], None
    for i in range(0, x.shape[1], chunk):
        y, state = net(x[:, i:i + chunk], state)
        outs.append(y)
    y = torch.cat(outs, dim=1)[..., 0]
    return (y[0] if squeeze else y).numpy()
