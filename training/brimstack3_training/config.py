"""Every number the training pipeline depends on, in one place."""
from dataclasses import dataclass, field, replace
from pathlib import Path

TRAINING_DIR = Path(__file__).resolve().parent.parent
REPO_DIR = TRAINING_DIR.parent
MODELS_DIR = REPO_DIR / "models"
GOLDEN_DIR = MODELS_DIR / "golden"
BUILD_DIR = TRAINING_DIR / "build"
CHECKPOINT_DIR = TRAINING_DIR / "checkpoints"

FS_TRAIN = 96000.0
FS_REPORT = (96000.0, 88200.0, 44100.0)
HIDDEN = 40

# Each tube stage ships as a network per rate it runs at, and the plug-in
# picks the file whose rate is nearest the rate its network runs at: the
# 96 kHz set on the oversampled path (88.2-96 kHz after the oversampler,
# and 88.2 kHz and faster hosts), the 44.1 kHz set on the host-rate path.
# A unit's time constant counts samples: a 96 kHz network run unchanged at
# 44.1 kHz stretched every one 2.2 times (test ESR 1.8-5.9 % there against
# 0.4-4.4 % at 96 kHz).
TRAIN_RATES = (96000.0, 44100.0)
# The rates each set runs at in the plug-in (stress and tail checks).
RUN_RATES = {96000.0: (88200.0, 96000.0, 192000.0), 44100.0: (44100.0, 64000.0)}


def file_stem(name, fs=FS_TRAIN):
    """Model file stem of network `name` trained at fs: tube_T, tube_T_44k."""
    return name if fs == FS_TRAIN else f"{name}_{fs / 1000:.0f}k"

# Time constants (ms) of the leaky-integrator units a network starts with
# (TubeNet.init_from_circuit): log-spaced, none longer than 5 ms.  A unit's
# time constant is counted in samples, so at 44.1 kHz it lasts 2.2 times as
# long; after an overload has saturated it, it must still have died away
# within the 100 ms in which the plug-in has to fall silent.  With 6.5 and
# 9.5 ms units the 44.1 kHz tail was 0.03-0.08 after 100 ms.  Test ESR does
# not notice (tube_T's fitted start: 0.37 % either way), the deep bass does:
# the circuit's 23 Hz poles are matched less closely (a start fitted on quiet
# noise: 9 % off at 40 Hz, 3 % with 9.5 ms units; the report's small-signal
# table).
#
# The coupling caps' poles (about 22 Hz at input and output) are no longer
# the units' job: each model file carries them as fixed first-order
# high-passes (Stage.input_highpass_hz, output_highpass_hz) that the plug-in
# runs at whatever rate the network runs, so the units only shape the
# cathode's shelf (its pole at 30-95 Hz).  And with a network per rate, no
# network runs at less than 0.92 times its training rate: the longest unit
# can be 7.5 ms.
LOWPASS_TAUS_MS = (0.5, 0.8, 1.2, 1.8, 2.7, 3.8, 5.4, 7.5)

# (input weight, bias) of the memoryless bends a network starts with: soft
# clipping from |x| = 0.1 to 3, symmetric and to either side.
STATIC_UNITS = tuple((w, b) for w in (0.15, 0.4, 1.0, 2.5) for b in (-0.5, 0.0, 0.5))

# Input weight of the overload unit of the fitted start: tanh(tanh(0.02 x)),
# within 3 % of linear up to |x| = 10.  Read with a weight of about -1/0.02
# it cancels the residual path's x, so that the stage's output can stay
# bounded (a sum of saturated units) however hard it is driven: the widest
# bend, tanh(tanh(0.15 x)), is 50 % short of linear at |x| = 10.
OVERLOAD_INPUT_WEIGHT = 0.02

# Candidates for the envelope unit of the fitted start (TubeNet.init_from_circuit):
# a leaky integrator of the input's excess over a threshold, standing for the
# charge grid current leaves on the coupling cap, and a second set of bends
# whose input it shifts.  Searched per network (threshold in input units,
# where grid conduction starts: about 0.25 for tube_T_od, 0.7 for tube_T;
# time constant; shift per unit of envelope).  Alone it took the start of
# tube_T_od from 22.5 % to 6.6 % test ESR and tube_T's from 2.2 % to 1.6 %.
# Negative thresholds and shifts: the lower side, where the valve cuts off
# and the cathode drifts.
ENVELOPE_SEARCH = {"threshold": (0.2, 0.1, 0.4, 0.8, 1.6, -0.2, -0.4, -0.8), "tau_ms": (2.0, 1.0, 4.0),
                   "kappa": (1.4, 0.7, 2.8, -0.7, -1.4)}

# The processor scales the host signal by input trim x Drive; with the
# default Drive a -18 dBFS RMS program arrives at the network at -30.6 dB RMS.
PROGRAM_RMS_DB = -30.6

# Gain (dB, RMS out / RMS in, residual included) each network must have at
# PROGRAM_RMS_DB.  The processor's make-up gain (1 dB - level) evens them out.
TARGET_LEVEL_DB = {
    "tube_T": 3.90815,
    "tube_P1": 4.9026,
    "tube_P2": 5.32681,
    "tube_T_od": -7.19947,
    "tube_P1_od": -1.56571,
    "tube_P2_od": -1.21342,
}
MODEL_NAMES = tuple(TARGET_LEVEL_DB)


@dataclass(frozen=True)
class Stage:
    """Component values of one common-cathode stage (SI units).

    Field order is the parameter layout tube_stage.c expects.
    """
    pentode: float = 0.0
    # Koren plate-current parameters
    mu: float = 100.0
    ex: float = 1.4
    kg1: float = 1060.0
    kp: float = 600.0
    kvb: float = 300.0
    kg2: float = 1e9           # pentode screen current; unused for triodes
    vscreen: float = 0.0       # pentode screen supply (V)
    # circuit
    bplus: float = 250.0
    ra: float = 100e3
    rk: float = 1.5e3
    ck: float = 6.8e-6
    cin: float = 6.8e-9
    rs: float = 68e3           # source impedance + grid stopper
    rg: float = 1e6
    cout: float = 6.8e-9
    rl: float = 1e6
    kgrid: float = 2e-4        # grid current above the knee (A / V^1.5)
    vgrid: float = 0.1         # smoothness of the grid-conduction knee (V)

    def params(self):
        return [float(getattr(self, f)) for f in self.__dataclass_fields__]

    @property
    def input_highpass_hz(self):
        """The input coupling cap into source and grid leak: a linear first-order high-pass."""
        return 1.0 / (2 * 3.141592653589793 * self.cin * (self.rs + self.rg))

    @property
    def output_highpass_hz(self):
        """The output coupling cap into the load, fed from the plate (source impedance taken as
        the plate resistor; the valve's own plate resistance in parallel moves it by < 3 %)."""
        return 1.0 / (2 * 3.141592653589793 * self.cout * (self.rl + self.ra))


# Time constants: 6.8 nF into 1 MOhm at both ends (6.8 ms, -3 dB at 23 Hz)
# and Rk*Ck of 7-10 ms.  With 22 nF parts (22-33 ms) the stage took well over
# 100 ms to recover from blocking after a hot transient, and the plug-in
# must be silent 100 ms after the input stops.  Together they still give
# 20-40 ms of audible memory (bias shift and its recovery).

# 12AX7-style triode: 100k plate load, 1.5k cathode (~1.0 V bias, plate
# ~180 V), 68k source + grid stopper, grid current above ~0 V grid-cathode.
TRIODE = Stage()

# EF86-style pentode on a 150 V screen, 100k load, biased so the plate sits
# near the middle of its swing (~100 V): cutoff and the plate knee bend the
# transfer curve in opposite directions, giving odd-order character.
PENTODE_1 = Stage(pentode=1.0, mu=38.0, ex=1.35, kg1=600.0, kp=200.0, kvb=15.0,
                  kg2=12000.0, vscreen=150.0, ra=100e3, rk=2.2e3, ck=4.7e-6)

# Same valve, lower (100 V) screen and a 1k cathode: more standing current,
# plate ~110 V, cleaner at low level and harder, squarer once it clips.
PENTODE_2 = Stage(pentode=1.0, mu=38.0, ex=1.35, kg1=1200.0, kp=200.0, kvb=15.0,
                  kg2=12000.0, vscreen=100.0, ra=100e3, rk=1.0e3, ck=6.8e-6)


@dataclass(frozen=True)
class Voicing:
    """A reference stage as the plug-in sees it."""
    stage: Stage
    drive_v: float             # grid volts per unit of network input
    od: bool = False


VOICINGS = {
    "tube_T": Voicing(TRIODE, drive_v=1.4),
    "tube_P1": Voicing(PENTODE_1, drive_v=0.85),
    "tube_P2": Voicing(PENTODE_2, drive_v=1.1),
    # OverDrive: the same stages driven ~3x harder, into grid current and
    # cutoff.  Kept to one stage: a second cascaded stage squares the wave off
    # so hard that a 40-unit network cannot follow it.
    "tube_T_od": Voicing(TRIODE, drive_v=4.0, od=True),
    "tube_P1_od": Voicing(PENTODE_1, drive_v=2.6, od=True),
    "tube_P2_od": Voicing(PENTODE_2, drive_v=3.3, od=True),
}


@dataclass(frozen=True)
class TrainConfig:
    seed: int = 1234
    # 48 sequences a step: PyTorch's CPU LSTM pays a fixed cost per time step
    # that hardly depends on the batch (8 x 1024 samples: 0.05 M samples/s on
    # one core, 64 x 1024: 0.22 M samples/s), so wide batches buy four times
    # the audio per minute as well as steadier gradients.
    batch: int = 48
    # TBPTT length 21 ms at 96 kHz.  The stage is a high-pass with poles at
    # 20-60 Hz (coupling caps, cathode bypass); with 10.7 ms windows the
    # gradient never spans a bass period and the networks learned a shelf at
    # the wrong frequency (14 degrees of phase at 500 Hz where the circuit has 11
    # at 500 Hz and 75 at 60 Hz) - most of their error sat in 50-500 Hz.
    window: int = 2048
    windows_per_run: int = 8    # state carried across these windows (170 ms)
    warmup: int = 4096          # no-grad warm-up before each run: 43 ms, > 4 circuit time constants
    cold_every: int = 4         # every 4th run starts from zero state at a piece start
    # Fine-tuning from the fitted start (TubeNet.init_from_circuit), whose
    # units stay frozen (freeze_fitted_units).  The start sits at a
    # least-squares optimum where Adam turns tiny gradients into full-size
    # steps: at 1.5e-3 (output layer 3e-3) the output weights wandered by 0.2
    # within 200 steps and the validation loss rose tenfold.
    lr: float = 3e-4
    envelope_start: bool = True  # also try a fitted start with the envelope unit (config.ENVELOPE_SEARCH)
    # ... and train it unless its validation loss is more than this times the
    # plain start's (tube_P1: 1.025 times; its plain start trained to 1.23 % ESR
    # where tube_T and tube_P2 with the envelope reached 0.90 %)
    envelope_preference: float = 1.1
    overload_discount: float = 20.0   # loss weight of pieces peaking past 3.5: 1/20
    lr_min: float = 1e-5
    # Wall-clock budget per plain 44.1 kHz network.  The fitted starts now do most of the work
    # (tube_T at 96 kHz: 0.00166 validation loss from the start, 0.00141 after 12 minutes): at
    # 8.5 all twelve networks train in about 90 minutes on two cores.
    minutes: float = 8.5
    od_time_factor: float = 1.25  # OverDrive networks are harder; give them longer
    # ... and 96 kHz ones too: a step costs the same and covers 2.2 times less audio
    rate_time_factor: dict = field(default_factory=lambda: {96000.0: 1.3})
    max_steps: int = 10_000_000
    pre_emphasis: float = 0.85
    dc_weight: float = 1.0
    val_every_s: float = 240.0
    # Weight of the steady tones' harmonics (analysis.TONE_*), each tone's
    # error relative to its own distortion, in the fitted start and in the
    # loss.  Harmonics a few percent of the fundamental are a tiny share of
    # a waveform error: without this term tube_T_od's H2 at amplitude 0.2
    # came out half the circuit's and H3 four times it (H2/H3 0.86 where
    # the circuit has 6.95).  The fitted start with the term at 0.1: H2/H3
    # 4.5, and test ESR 1.93 % instead of 2.27 %.
    harmonic_weight: float = 0.1
    # ... except for these, which train without it.  With it, their envelope
    # search settled on a threshold of 0.1 (1 ms), an envelope that already
    # works at quiet levels, and they came out 1.3 dB low on the level
    # calibration program; the output-gain trim that puts them on level then
    # made their loud range 1.3 dB too loud: 96 kHz test ESR 6.3 and 5.5 %
    # (3.9 and 3.6 % before the trim) where they reach 4.4 and 3.5 % without
    # the term.  Their character (H2/H3 0.44 and 0.43 at 0.2 in the circuit)
    # is well inside its target either way.
    harmonic_skip: tuple = ("tube_P1_od", "tube_P2_od")


QUICK = TrainConfig(batch=4, window=2048, windows_per_run=2, warmup=256, minutes=1.0, max_steps=6,
                    val_every_s=1e9)


@dataclass(frozen=True)
class DataConfig:
    piece_s: float = 1.5
    lead_in_s: float = 0.04     # silence before each piece so it starts from rest
    n_train: int = 128
    n_val: int = 15
    n_test_per_band: int = 4
    seed_train: int = 1000
    seed_val: int = 2000
    seed_test: int = 3000


DATA = DataConfig()
QUICK_DATA = DataConfig(piece_s=0.15, n_train=6, n_val=2, n_test_per_band=1)

# Shipped networks are trimmed to within this of TARGET_LEVEL_DB (the
# processor tolerates 0.5 dB; the rest is margin).
LEVEL_TRIM_TOLERANCE_DB = 0.4

# Output RMS below which the training loss stops normalising per piece.
LOSS_FLOOR_RMS = 0.003

# Level bands (peak amplitude) for the accuracy report.
LEVEL_BANDS = ((0.0, 0.02), (0.02, 0.1), (0.1, 0.5), (0.5, 1.0), (1.0, 1e9))
