#!/usr/bin/python3
"""Brimstack3 in Ardour 7, headless: ardour7-lua (None (Dummy) backend) builds and inspects the
session, ardour7-export renders it, brimstack3-render renders the same input for comparison.

usage: ardour_host_test.py lv2|vst3 stereo|mono BUNDLE RENDER_TOOL WORK_DIR

Everything runs in WORK_DIR with its own HOME and plug-in paths; nothing touches the real home.
Prints every check with its figures; exits non-zero when any failed.
"""
import base64
import os
import re
import shutil
import subprocess
import sys
import time
import warnings
from pathlib import Path

import numpy as np
import scipy.io.wavfile

warnings.simplefilter("ignore", scipy.io.wavfile.WavFileWarning)  # Ardour's BWF chunks
HERE = Path(__file__).resolve().parent
RATE = 48000
SECONDS = 2.0
SETTLED = int(0.3 * RATE)  # skip the fade-in after preparation before comparing sample by sample
EXPORT_TIMEOUT = 30  # a normal export of the 2 s session takes 3 s, 5 s on a loaded machine
LUA_TIMEOUT = 60

# id, VST3 name, start, end, default, switch
PARAMETERS = [
    ("driveKnob", "Drive", 0.0, 0.7889, 0.2344, False),
    ("outputKnob", "Output Knob", 0.0, 0.7889, 0.5545, False),
    ("intrimKnob", "Input Adj", -12.0, 12.0, 0.0, False),
    ("outtrimKnob", "Output Adj", -12.0, 12.0, 0.0, False),
    ("drymixKnob", "Dry Mix", 0.0, 100.0, 100.0, False),
    ("lpKnob", "Low Pass", 8000.0, 20000.0, 20000.0, False),
    ("hpKnob", "High Pass", 20.0, 200.0, 20.0, False),
    ("overDriveButton", "OverDrive", 0, 1, 1, True),
    ("typeTbutton", "TypeT", 0, 1, 1, True),
    ("typeP1button", "TypeP1", 0, 1, 0, True),
    ("typeP2button", "TypeP2", 0, 1, 0, True),
    ("linkOnOfFButton", "Link", 0, 1, 1, True),
    ("ultraButton", "Ultra Mode", 0, 1, 0, True),
    ("powerButton", "Power Switch", 0, 1, 0, True),
]
# What the session sets (in the parameters' own units); everything else stays at its default.
SETTINGS = {"driveKnob": 0.5, "typeTbutton": 0, "typeP1button": 1, "ultraButton": 1, "intrimKnob": 3.0}

failures = []


def check(ok, what):
    print(("  ok    " if ok else "  FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


def expected_values():
    return {pid: float(SETTINGS.get(pid, default)) for pid, _, _, _, default, _ in PARAMETERS}


# ---------------------------------------------------------------------------------------------
# The sandbox: private HOME, config that shows the Dummy backend, the bundle on private paths.

class Sandbox:
    def __init__(self, fmt, bundle, work):
        self.fmt, self.work = fmt, work
        if work.exists():
            shutil.rmtree(work)
        self.home = work / "home"
        self.env = dict(os.environ)
        self.env.update(HOME=str(self.home), XDG_CONFIG_HOME=str(self.home / ".config"),
                        XDG_CACHE_HOME=str(self.home / ".cache"), XDG_DATA_HOME=str(self.home / ".local/share"),
                        LV2_PATH=str(work / "lv2"))
        # No display: without DISPLAY, JUCE inside the plug-in would try ":0", which may be a
        # private Xvfb of another host test that goes away mid-run (as the Makefile notes).
        self.env["DISPLAY"] = ":1999"
        config = self.home / ".config/ardour7"
        config.mkdir(parents=True)
        (config / "config").write_text(
            '<?xml version="1.0" encoding="UTF-8"?>\n<Ardour>\n  <Config>\n'
            '    <Option name="hide-dummy-backend" value="0"/>\n  </Config>\n</Ardour>\n')
        if fmt == "lv2":
            shutil.copytree(bundle, work / "lv2" / bundle.name)
            manifest = (work / "lv2" / bundle.name / "manifest.ttl").read_text()
            self.plugin_id = re.search(r"<([^>]+)>\s*a lv2:Plugin", manifest).group(1)
        else:
            (work / "lv2").mkdir(parents=True)
            copy = self.home / ".vst3" / bundle.name
            shutil.copytree(bundle, copy, symlinks=True)
            # Ardour takes a scan cache no newer than the bundle for stale; date the copy back.
            past = time.time() - 5
            for f in [copy, *copy.rglob("*")]:
                os.utime(f, (past, past), follow_symlinks=False)
            self.plugin_id = self.scan_vst3()

    def scan_vst3(self):
        env = dict(self.env, LD_LIBRARY_PATH="/usr/lib/ardour7")
        out = subprocess.run(["/usr/lib/ardour7/ardour-vst3-scanner", "-f", str(next((self.home / ".vst3").iterdir()))],
                             env=env, capture_output=True, text=True, timeout=120)
        cache = "".join(p.read_text() for p in (self.home / ".cache/ardour7/vst").glob("*.v3i"))
        uid = re.search(r'VST3Info uid="([0-9A-F]+)"', cache)
        if not uid:
            raise SystemExit("VST3 scan failed:\n" + out.stdout + out.stderr)
        return uid.group(1)

    def lua(self, step, **extra):
        env = dict(self.env, BRIM_LUA_LIB=str(HERE / "plugin_controls.lua"), BRIM_STEP=step, BRIM_DIR=str(self.work / "session"), BRIM_NAME="brim",
                   BRIM_TYPE=self.fmt.upper(), BRIM_ID=self.plugin_id, **extra)
        for attempt in range(1, 3):
            if step == "create":
                shutil.rmtree(self.work / "session", ignore_errors=True)
            try:
                out = subprocess.run(["ardour7-lua", str(HERE / "session.lua")], env=env, capture_output=True,
                                     text=True, timeout=LUA_TIMEOUT)
                break
            except subprocess.TimeoutExpired:
                print(f"  note  ardour7-lua {step} stalled (attempt {attempt}); killed", flush=True)
        else:
            raise RuntimeError(f"ardour7-lua {step} stalled twice")
        text = out.stdout + out.stderr
        # Every step has our plug-in loaded: any exit but 0 is a failure (a crash is never retried).
        if "STEP-DONE " + step not in text or out.returncode != 0:
            raise RuntimeError(f"ardour7-lua {step} failed (exit {out.returncode}):\n{text}")
        return text

    def export(self, name, session="session", label="with the plug-in"):
        """One export of the session by ardour7-export that exits 0 with a complete file. The tool
        also aborts now and then, without any plug-in too, and the file of such a run may hold
        garbage (seen: 117 samples from frame 2048 on, up to 4e21): it is never used, the tool is
        run again (at most three times), and every run is recorded in EXPORT_RUNS and counted
        against a control session without a plug-in (see main)."""
        target = self.work / name
        for attempt in range(1, 4):
            target.unlink(missing_ok=True)
            try:
                out = subprocess.run(["ardour7-export", "-b", "float", "-o", str(target), str(self.work / session), "brim"],
                                     env=self.env, capture_output=True, text=True, timeout=EXPORT_TIMEOUT)
            except subprocess.TimeoutExpired as e:
                # Now and then (a few in a hundred runs here) the tool hangs after opening the file; it is killed.
                out = subprocess.CompletedProcess(e.cmd, -9, "", "stalled")
            audio = read_wav(target) if target.exists() else None
            complete = audio is not None and len(audio) == int(RATE * SECONDS)
            EXPORT_RUNS.append((label, out.returncode, complete))
            if out.returncode != 0:
                print(f"  note  ardour7-export {label} ({name}, run {attempt}): exit {out.returncode}, "
                      f"{'complete file' if complete else 'no complete file'}", flush=True)
            if complete and out.returncode == 0:
                return audio
        raise RuntimeError("ardour7-export exited 0 with a complete file in none of 3 runs:\n" + out.stdout + out.stderr)

    def control_session(self, channels, wav, frames):
        """The same track and signal without a plug-in, for the export tool's own abort rate."""
        env = dict(self.env, BRIM_LUA_LIB=str(HERE / "plugin_controls.lua"), BRIM_STEP="create", BRIM_DIR=str(self.work / "control"), BRIM_NAME="brim",
                   BRIM_HOLD_REFERENCES="0")
        shutil.rmtree(self.work / "control", ignore_errors=True)
        out = subprocess.run(["ardour7-lua", str(HERE / "session_runs.lua")], env=env, capture_output=True,
                             text=True, timeout=LUA_TIMEOUT)
        if "STEP-DONE create" not in out.stdout + out.stderr:
            raise RuntimeError(f"control session not created (exit {out.returncode}):\n{out.stdout}{out.stderr}")
        place_signal(self.work / "control" / "brim.ardour", wav, 2, frames)


EXPORT_RUNS = []  # (with the plug-in | control, exit code, complete file)


def read_wav(path):
    try:
        rate, data = scipy.io.wavfile.read(path)
    except Exception:
        return None
    if rate != RATE:
        return None
    data = data.astype(np.float64)
    return data[:, None] if data.ndim == 1 else data


# ---------------------------------------------------------------------------------------------
# Session file: the test signal as an embedded (not copied) source on the track's playlist.

def place_signal(session_file, wav, channels, frames):
    x = session_file.read_text()
    ids = [990001 + c for c in range(channels)]
    sources = "".join(f'<Source name="{wav}" type="audio" flags="" id="{i}" captured-for="" channel="{c}" '
                      f'origin="{wav}" gain="1"/>' for c, i in enumerate(ids))
    x = x.replace("<Sources/>", f"<Sources>{sources}</Sources>", 1)
    refs = "".join(f' source-{c}="{i}" master-source-{c}="{i}"' for c, i in enumerate(ids))
    # No fades: the export must start and end exactly like the input.
    region = (f'muted="0" opaque="1" locked="0" video-locked="0" automatic="0" import="0" external="0" '
              f'sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" position-locked="0" '
              f'valid-transients="0" start="0" length="{frames}" position="0" sync-position="0" '
              f'ancestral-start="0" ancestral-length="0" stretch="1" shift="1" layering-index="0" '
              f'envelope-active="0" default-fade-in="0" default-fade-out="0" fade-in-active="0" '
              f'fade-out-active="0" scale-amplitude="1" type="audio" first-edit="nothing"{refs} channels="{channels}"')
    x = x.replace("<Regions/>", f'<Regions><Region name="signal" whole-file="1" id="990010" {region}/></Regions>', 1)
    playlist = re.search(r'<Playlist id="\d+" name="Sig"[^>]*/>', x)
    assert playlist, "track playlist not found in the session file"
    x = x.replace(playlist.group(0), playlist.group(0)[:-2] + f'><Region name="signal.1" whole-file="0" id="990011" {region}/></Playlist>')
    x = x.replace("<Locations/>", f'<Locations><Location id="990012" name="session" start="0" end="{frames}" '
                                  f'flags="IsSessionRange" locked="0" timestamp="0" cue="0"/></Locations>', 1)
    session_file.write_text(x)


def test_signal(channels, seconds=SECONDS, seed=17):
    """Sweeps plus short noise bursts: no period, so the cross-correlation has one clear peak."""
    n = int(RATE * seconds)
    t = np.arange(n) / RATE
    rng = np.random.default_rng(seed)
    bursts = np.zeros(n)
    for start in range(int(0.1 * RATE), n - 2000, int(0.25 * RATE)):
        bursts[start:start + 1200] = rng.standard_normal(1200) * np.hanning(1200) * 0.15
    sweep = lambda f0, f1: np.sin(2 * np.pi * (f0 * t + (f1 - f0) * t * t / (2 * seconds)))
    left = 0.25 * sweep(80, 3000) + bursts
    right = 0.2 * sweep(2500, 120) + np.roll(bursts, 3000)
    data = np.stack([left, right], 1) if channels == 2 else left[:, None]
    return data.astype(np.float32)


# ---------------------------------------------------------------------------------------------
# Saved plug-in state: JUCE's binary value tree (the same bytes as a preset file).

def read_compressed_int(b, i):
    n = b[i] & 0x7F
    v = int.from_bytes(b[i + 1:i + 1 + n], "little")
    return (-v if b[i] & 0x80 else v), i + 1 + n


def read_string(b, i):
    end = b.index(0, i)
    return b[i:end].decode("utf-8"), end + 1


def read_var(b, i):
    size, i = read_compressed_int(b, i)
    body, i = b[i:i + size], i + size
    if size == 0:
        return None, i
    marker = body[0]
    if marker == 1:
        return int.from_bytes(body[1:5], "little", signed=True), i
    if marker in (2, 3):
        return marker == 2, i
    if marker == 4:
        return float(np.frombuffer(body[1:9], "<f8")[0]), i
    if marker == 5:
        return body[1:-1].decode("utf-8"), i
    return body, i


def read_tree(b, i=0):
    kind, i = read_string(b, i)
    props = {}
    count, i = read_compressed_int(b, i)
    for _ in range(count):
        name, i = read_string(b, i)
        props[name], i = read_var(b, i)
    children = []
    count, i = read_compressed_int(b, i)
    for _ in range(count):
        child, i = read_tree(b, i)
        children.append(child)
    return (kind, props, children), i


def juce_base64(text):
    """JUCE's MemoryBlock::toBase64Encoding: "<size>." then 6 bits a character, low bits first."""
    size, _, body = text.partition(".")
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    bits = 0
    for i, c in enumerate(body):
        bits |= alphabet.index(c) << (6 * i)
    return bits.to_bytes(len(body) * 6 // 8 + 1, "little")[:int(size)]


def saved_parameters(fmt, session_dir):
    """The fourteen values from the plug-in state that Ardour saved with the session."""
    if fmt == "lv2":
        ttl = max((session_dir / "plugins").rglob("state.ttl"), key=lambda p: p.stat().st_mtime).read_text()
        blob = juce_base64(re.search(r'StateString>\s*"([^"]+)"', ttl).group(1))
    else:
        x = (session_dir / "brim.ardour").read_text()
        chunk = base64.b64decode(re.search(r"<chunk>([^<]+)</chunk>", x).group(1))
        blob = chunk[chunk.index(b"Brimstack3\x00"):]
    (kind, props, children), _ = read_tree(blob)
    assert kind == "Brimstack3", kind
    return {c[1]["id"]: float(c[1]["value"]) for c in children if c[0] == "PARAM"}


# ---------------------------------------------------------------------------------------------
# Ardour's view: "PARAM key value" and "LATENCY tag plugin=N route=N" lines from session.lua.

def ardour_parameters(fmt, text, key="PARAM"):
    raw = {m.group(1): float(m.group(2)) for m in re.finditer(rf"^{key} (.+)\t(\S+)$", text, re.M)}
    values = {}
    for pid, name, start, end, _, switch in PARAMETERS:
        if name in raw:
            # VST3 controls are normalised; the LV2's control ports are in the parameter's own units.
            values[pid] = raw[name] if fmt == "lv2" or switch else start + raw[name] * (end - start)
    return values


def latency(text, tag):
    m = re.search(rf"^LATENCY {tag} plugin=(-?\d+) route=(-?\d+)$", text, re.M)
    assert m, f"no latency line '{tag}'"
    return int(m.group(1)), int(m.group(2))


def ardour_settings(fmt):
    items = []
    for pid, name, start, end, _, switch in PARAMETERS:
        if pid in SETTINGS:
            v = SETTINGS[pid]
            items.append(f"{name}={v}" if fmt == "lv2" else f"{name}={v if switch else (v - start) / (end - start)}")
    return ";".join(items)


def compare_parameters(got, what, want=None):
    want = want or expected_values()
    wrong = [f"{pid} {got.get(pid)} (want {v})" for pid, v in want.items()
             if got.get(pid) is None or abs(got[pid] - v) > 1e-3 * max(1.0, abs(v))]
    check(not wrong, f"{what}: all 14 parameters" + ("" if not wrong else ": " + ", ".join(wrong)))


# ---------------------------------------------------------------------------------------------
# Signal comparison.

def lag_of(a, b, max_lag=400):
    """The k for which a[n] best matches b[n + k] (b later by k samples gives k > 0)."""
    a, b = a.sum(1), b.sum(1)
    n = len(a) + len(b)
    spec = np.fft.rfft(b, n) * np.conj(np.fft.rfft(a, n))
    xc = np.fft.irfft(spec, n)
    lags = np.r_[np.arange(0, max_lag + 1), np.arange(-max_lag, 0)]
    values = np.r_[xc[:max_lag + 1], xc[-max_lag:]]
    return int(lags[np.argmax(values)])


def db(x):
    return 20 * np.log10(max(x, 1e-12))


def rms(x):
    return float(np.sqrt(np.mean(np.square(x))))


def render(tool, sandbox, wav, name, settings):
    out = sandbox.work / name
    args = [str(tool), str(wav), str(out)]
    for pid, v in settings.items():
        args += ["--set", f"{pid}={v}"]
    res = subprocess.run(args, env=sandbox.env, capture_output=True, text=True, timeout=120)
    assert res.returncode == 0, res.stdout + res.stderr
    reported = int(re.search(r"latency (\d+) samples", res.stdout).group(1))
    return read_wav(out), reported


def main():
    fmt, layout, bundle, tool, work = sys.argv[1], sys.argv[2], Path(sys.argv[3]), Path(sys.argv[4]), Path(sys.argv[5])
    channels = 2 if layout == "stereo" else 1
    started = time.monotonic()
    print(f"Brimstack3 {fmt.upper()} in Ardour 7 ({layout} track, {RATE} Hz)", flush=True)
    sandbox = Sandbox(fmt, bundle, work)

    signal = test_signal(channels)
    wav = work / "signal.wav"
    scipy.io.wavfile.write(wav, RATE, signal)
    frames = len(signal)

    # 1. Session, track, plug-in, parameters.
    try:
        created = sandbox.lua("create", BRIM_CHANNELS=str(channels), BRIM_SET=ardour_settings(fmt))
    except RuntimeError as e:
        if fmt != "vst3" or "plug-in not found" not in str(e):
            raise
        # A bundle copied within the scan's second can be taken for stale: touch it and rescan.
        time.sleep(1.1)
        os.utime(next((sandbox.home / ".vst3").iterdir()))
        sandbox.scan_vst3()
        created = sandbox.lua("create", BRIM_CHANNELS=str(channels), BRIM_SET=ardour_settings(fmt))
    loaded_from = re.search(r"^PLUGIN-PATH (.*)$", created, re.M).group(1)
    if fmt == "lv2":  # Ardour keeps no path for an LV2; its scan log names the bundle of the URI
        log = (sandbox.home / ".config/ardour7/plugin_metadata/scan_log").read_text()
        entry = re.search(rf'path="{re.escape(sandbox.plugin_id)}" scan-log="[^"]*?Bundle: file://([^&]*)&', log)
        loaded_from = entry.group(1) if entry else "(not in the scan log)"
    check(loaded_from.startswith(str(work)), f"Ardour loaded the bundle under test ({loaded_from})")
    streams = re.search(r"^STREAMS (.*)$", created, re.M).group(1)
    print(f"  insertion: {streams}")
    place_signal(work / "session" / "brim.ardour", wav, channels, frames)

    ref, reported = render(tool, sandbox, wav, "render.wav", SETTINGS)
    _, reported_off = render(tool, sandbox, wav, "render-off.wav", dict(SETTINGS, ultraButton=0))
    default_plugin, _ = latency(created, "default")
    set_plugin, set_route = latency(created, "set")
    print(f"  plug-in reports {reported} samples with Ultra, {reported_off} without (brimstack3-render)")

    # 2. Export against brimstack3-render on the same input and settings.
    first = sandbox.export("export-1.wav")
    expected_width = 2  # the track feeds the stereo master
    check(first.shape == (frames, expected_width), f"export length {first.shape[0]} frames x {first.shape[1]} (input {frames})")
    check(bool(np.all(np.isfinite(first))), "export finite")
    if channels == 1:
        ref = np.repeat(ref, 2, axis=1)  # a centred mono track reaches both master channels alike
    true_delay = lag_of(signal.astype(np.float64).repeat(expected_width // channels, axis=1), ref)
    lag = lag_of(ref, first)
    print(f"  delay measured from audio (brimstack3-render output vs input): {true_delay} samples")
    print(f"  export vs brimstack3-render: lag {lag} samples (Ardour compensates {set_route})")
    check(lag == -set_route, f"Ardour applied the reported latency: export leads the raw render by {-lag}, route latency {set_route}")
    # A saturating, filtered path has no single exact delay: the cross-correlation peak may sit one
    # sample either way of the delay the engine derives from its filters.
    offset = lag_of(signal.astype(np.float64).repeat(expected_width // channels, axis=1), first)
    check(abs(offset) <= 1, f"export aligned with the input: off by {offset} (reported {reported}, delay {true_delay})")
    shift = -lag
    a = first[SETTLED:frames - shift]
    b = ref[SETTLED + shift:frames]
    level = db(rms(a)) - db(rms(b))
    residual = db(rms(a - b)) - db(rms(b))
    print(f"  level: export {db(rms(a)):.2f} dBFS, render {db(rms(b)):.2f} dBFS; residual after {SETTLED} samples {residual:.1f} dB")
    check(abs(level) < 0.1, f"same level ({level:+.3f} dB)")
    check(residual < -50, f"residual {residual:.1f} dB below the render (limit -50 dB)")
    if channels == 1:
        side = db(rms(first[SETTLED:, 0] - first[SETTLED:, 1])) - db(rms(first[SETTLED:, 0]))
        check(side < -60, f"mono material comes out the same on both sides (difference {side:.1f} dB)")

    # 4. Latency as Ardour sees it.
    check(set_plugin == reported, f"Ardour's plug-in latency {set_plugin} == the plug-in's report {reported}")

    # 3. Save, close, reopen (the create step saved and closed).
    reopened = sandbox.lua("inspect", BRIM_TOGGLE="Ultra Mode")
    compare_parameters(saved_parameters(fmt, work / "session"), "saved state")
    defaults = {pid: float(d) for pid, _, _, _, d, _ in PARAMETERS}
    compare_parameters(ardour_parameters(fmt, created, "DEFAULT"), "Ardour's controls after insertion (the defaults)", defaults)
    compare_parameters(ardour_parameters(fmt, created), "Ardour's controls after setting")
    compare_parameters(ardour_parameters(fmt, reopened), "Ardour's controls after reopening")
    loaded, _ = latency(reopened, "loaded")
    toggled, _ = latency(reopened, "toggled")
    restored, _ = latency(reopened, "restored")
    print(f"  Ardour's latency: defaults {default_plugin}, Ultra on {set_plugin}, toggled off {toggled}, back on {restored}, after reopening {loaded}")
    check(toggled == reported_off, f"after switching Ultra off Ardour sees {toggled} == the plug-in's {reported_off}")
    check(restored == reported and loaded == reported, "back on and after reopening Ardour sees the reported latency")
    second = sandbox.export("export-2.wav")
    diff = float(np.max(np.abs(second - first))) if second.shape == first.shape else float("inf")
    print(f"  second export vs first: max difference {diff:.3g}")
    check(diff <= 1e-6, "the reopened session exports the same audio")

    # The export tool's aborts with the plug-in against as many runs on the control session.
    plugin_runs = [r for r in EXPORT_RUNS if r[0] == "with the plug-in"]
    stereo = signal if channels == 2 else np.repeat(signal, 2, axis=1)
    scipy.io.wavfile.write(work / "signal-stereo.wav", RATE, stereo)
    sandbox.control_session(2, work / "signal-stereo.wav", frames)
    for i in range(len(plugin_runs)):
        sandbox.export(f"control-{i + 1}.wav", session="control", label="control")
    control_runs = [r for r in EXPORT_RUNS if r[0] == "control"]
    aborted = lambda runs: sum(1 for r in runs if r[1] != 0)
    print(f"  ardour7-export runs that did not exit 0: {aborted(plugin_runs)} of {len(plugin_runs)} with the plug-in, "
          f"{aborted(control_runs)} of {len(control_runs)} on the control session without a plug-in")
    # The tool aborts without any plug-in too (about one run in six here): one more abort than the
    # control is within its own rate; two more say the plug-in is involved.
    check(aborted(plugin_runs) <= aborted(control_runs) + 1,
          "ardour7-export aborts no more often with the plug-in than without (within one run)")

    print(f"{fmt.upper()} {layout}: {len(failures)} failed checks, {time.monotonic() - started:.1f} s", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
