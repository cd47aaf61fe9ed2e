"""The network exactly as the plug-in runs it: out = in + Linear(LSTM(in))."""
import numpy as np
import torch
from torch import nn

from . import config


class TubeNet(nn.Module):
    LEAK_INPUT_WEIGHT = 0.25   # cell input tanh(0.25 x) of the leaky units: within 2 % of linear up to |x| = 1
    def __init__(self, hidden=config.HIDDEN, gain=1.0):
        super().__init__()
        self.rec = nn.LSTM(1, hidden, batch_first=True)
        self.lin = nn.Linear(hidden, 1)
        # Start as a plain gain (out = gain * in): the target is close to one,
        # and a random output bias would swamp the quiet pieces of a
        # level-balanced loss.  Unit 0 is set up as a near-linear path
        # (input and output gates open, forget gate shut, no recurrence) and
        # the output layer reads only that unit.
        nn.init.zeros_(self.lin.weight)
        nn.init.zeros_(self.lin.bias)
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
        x = torch.linspace(-0.05, 0.05, 101)[None, :, None].to(self.lin.weight.dtype)
        h, _ = self.rec(x)
        slope = float((h[0, :, 0] * x[0, :, 0]).sum() / (x[0, :, 0] ** 2).sum())
        self.lin.weight[0, 0] = (gain - 1.0) / slope

    @torch.no_grad()
    def init_linear(self, x, y, fs=config.FS_TRAIN, taus_ms=config.LOWPASS_TAUS_MS, level=0.25, ridge=1e-3):
        """Start from the circuit's small-signal response, not a flat gain.

        The stage is a high-pass with poles at 20-60 Hz (coupling caps,
        cathode bypass): a response with memory of 2-30 ms that the network
        learns only slowly through truncated BPTT; started flat, it spent its
        whole budget on a wrongly placed shelf.  Units 1..K become leaky
        integrators (input and output gates open, no recurrence, forget gate
        set to a time constant of taus_ms, cell input scaled so the cell stays
        near `level`); the output layer then reads unit 0 (the linear path of
        _init_gain) and these units by least squares against y - x on the
        given pieces, so out = in + Linear(h) starts as the best fit of
        "gain minus a sum of low-passes" (a partial-fraction high-pass).
        Training takes it from there; nothing here is fixed.
        """
        H = self.rec.hidden_size
        units = list(range(1, 1 + len(taus_ms)))
        for k, tau in zip(units, taus_ms):
            f = float(np.exp(-1000.0 / (tau * fs)))
            for r in (k, H + k, 2 * H + k, 3 * H + k):
                self.rec.weight_hh_l0[r].zero_()
                self.rec.weight_ih_l0[r].zero_()
                self.rec.bias_hh_l0[r] = 0.0
                self.rec.bias_ih_l0[r] = 0.0
            self.rec.weight_hh_l0[:, k] = 0.0
            # c += i * tanh(w x) - (1 - f) c settles at i w x / (1 - f): the
            # input gate, not the weight, carries the small factor (1 - f).
            # Adam moves every parameter by about the learning rate a step, so
            # a weight of 3e-4 would be gone in one step; a gate bias of -8 is
            # not, and its step changes the gain by a fraction of a percent.
            q = (1 - f) * level / self.LEAK_INPUT_WEIGHT
            self.rec.bias_ih_l0[k] = float(np.log(q / (1 - q)))          # input gate: the scale
            self.rec.bias_ih_l0[H + k] = float(np.log(f / (1 - f)))      # forget gate: the time constant
            self.rec.bias_ih_l0[3 * H + k] = 8.0                         # output gate open
            self.rec.weight_ih_l0[2 * H + k, 0] = self.LEAK_INPUT_WEIGHT
        x = torch.as_tensor(np.asarray(x), dtype=self.lin.weight.dtype)
        h, _ = self.rec(x[..., None])
        read = [0] + units
        a = h[..., read].reshape(-1, len(read)).double().numpy()
        a = np.concatenate([a, np.ones((a.shape[0], 1))], axis=1)
        target = (torch.as_tensor(np.asarray(y)) - x).reshape(-1).double().numpy()
        # Ridge: the low-passes overlap, and an exact fit would trade huge
        # opposing weights for the last 1e-6 of error; those weights would ring
        # on after an overload saturated the units.
        scale = np.sqrt(np.mean(a ** 2, axis=0)) + 1e-12
        an = a / scale
        coef = np.linalg.solve(an.T @ an + ridge * len(an) * np.eye(an.shape[1]), an.T @ target) / scale
        self.lin.weight.zero_()
        self.lin.weight[0, read] = torch.as_tensor(coef[:-1], dtype=self.lin.weight.dtype)
        self.lin.bias[0] = float(coef[-1])
        self.zero_offset()
        return float(np.sum((a @ coef - target) ** 2) / np.sum((np.asarray(y, dtype=np.float64)) ** 2))

    @torch.no_grad()
    def zero_offset(self, settle=4096):
        """Make silence come out as silence: with zero input the LSTM settles
        to a fixed hidden state; cancel its projection through the output bias."""
        p = self.lin.weight
        h, _ = self.rec(torch.zeros(1, settle, 1, dtype=p.dtype))
        self.lin.bias -= self.lin(h[0, -1])

    @torch.no_grad()
    def trim_level(self, x, target_db, tolerance_db=0.0):
        """Scale the network branch so the program x comes out within
        tolerance_db of target_db (to the nearest edge of that window).

        The processor's make-up gain assumes each network's level to within
        half a dB; a loss that balances pieces does not pin the level of a
        typical program that tightly.  Scaling moves the fit away from the
        reference a little, hence only as far as needed.  Returns the scale."""
        x = np.asarray(x, dtype=np.float64)
        n = run(self, x) - x
        sxx, sxn, snn = x @ x, x @ n, n @ n
        now_db = 10 * np.log10((x + n) @ (x + n) / sxx)
        if abs(now_db - target_db) <= tolerance_db:
            return 1.0
        target_db += tolerance_db if now_db > target_db else -tolerance_db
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
        """x: [batch, time, 1] -> (y [batch, time, 1], (h, c))."""
        h, state = self.rec(x, state)
        return x + self.lin(h), state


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
