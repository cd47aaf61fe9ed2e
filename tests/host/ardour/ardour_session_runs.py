#!/usr/bin/python3
"""Brimstack3 in Ardour 7, over and over: consecutive session runs, each one
    create   ardour7-lua: a 48 kHz session with one stereo track (a 5 s float WAV from disk on it)
    set      ardour7-lua: load, insert the plug-in, 20 process cycles, set four controls,
             100 cycles, save, close; then ardour7-export renders the session (32-bit float)
    reopen   ardour7-lua: load, read the controls, save, close; ardour7-export again
every ardour7-lua process on the None (Dummy) backend at 48 kHz and 512 frames.

usage: ardour_session_runs.py lv2|vst3|none BUNDLE RENDER_TOOL WORK_DIR [--runs N] [--no-set]
                              [--lua-export] [--wrap "valgrind ..."] [--cores] [--hold-references]

Every ardour7-lua process that loaded the plug-in must exit 0: a crash is counted and fails the
run, never retried. Per run the checks are: Ardour's controls read the plug-in's defaults after
insertion, the values set, and the same values after reopening; both exports equal
brimstack3-render with the same settings (shifted by the latency Ardour compensates), and the
two are the same samples (to -50 dB with --lua-export). ardour7-export aborts now and then without any plug-in (at exit, after a
complete file): every run's exit is counted, and weighed against as many runs on a session
without a plug-in in the same sandbox (one-sided Fisher test, fails at p < 0.01).
"none" is the control: the same processes with no plug-in inserted.

--lua-export exports inside the set and reopen steps with Ardour's own export (SimpleExport), as
the first scripts did: Ardour 7.3 then corrupts its heap now and then with no plug-in at all.
--wrap puts a tool (valgrind, env LD_PRELOAD=libasan...) in front of Ardour's session program;
--cores keeps a core dump of every crash in WORK_DIR; --hold-references keeps the Lua references
to the track, plug-in and controls across close_session(), as the first scripts did. Prints every
run and the counts; exits non-zero when anything failed.
"""
import argparse
import collections
import os
import re
import resource
import shlex
import shutil
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import scipy.io.wavfile
import scipy.stats

sys.path.insert(0, str(Path(__file__).resolve().parent))
import ardour_host_test as host  # noqa: E402  (sandbox, parameter table, WAV and signal helpers)

HERE = Path(__file__).resolve().parent
RATE = host.RATE
SECONDS = 5.0
FRAMES = int(RATE * SECONDS)
SETTLED = int(0.3 * RATE)
LUA_TIMEOUT = 120
EXPORT_TIMEOUT = 60
# Four controls, in the parameters' own units: Drive, the P1 network instead of T, Ultra (which
# changes the latency Ardour has to compensate).
SETTINGS = {"driveKnob": 0.5, "typeTbutton": 0, "typeP1button": 1, "ultraButton": 1}
# A private export preset: Ardour's "BWAV 32float Export" format at the session rate.
PRESET_ID = "6f1c2d9e-8a43-4b57-9e0c-b3a5f7d21e64"
FLOAT_FORMAT_ID = "20b4ab09-6452-4cb3-bd66-b921cdbd2942"


class Outcome:
    """One ardour7-lua process."""

    def __init__(self, step, result, seconds):
        self.step, self.seconds = step, seconds
        if result is None:
            self.code, self.text = None, ""
        else:
            self.code, self.text = result.returncode, result.stdout + result.stderr
        self.loaded = "PLUGIN-LOADED" in self.text
        self.done = "STEP-DONE " + step in self.text

    @property
    def kind(self):
        if self.code is None:
            return "stalled"
        if self.code == 0 and self.done:
            return "ok"
        heap = re.search(r"(\w+\(\): [^\n]*|corrupted [^\n]*|double free[^\n]*|ERROR: AddressSanitizer: \S+)", self.text)
        what = heap.group(1) if heap else ""
        if self.code < 0:
            return f"signal {-self.code}" + (f" ({what})" if what else "")
        return f"exit {self.code}" + (f" ({what})" if what else "") + ("" if self.done else ", step unfinished")


class Runs:
    def __init__(self, fmt, bundle, tool, work, wrap, hold, cores, lua_export):
        self.fmt, self.tool, self.work, self.wrap, self.hold, self.cores = fmt, tool, work, wrap, hold, cores
        self.lua_export = lua_export
        self.exports = []  # ardour7-export runs: (plug-in | control, exit code)
        # The control sandbox holds the LV2 bundle on its path but never inserts it.
        self.sandbox = host.Sandbox("vst3" if fmt == "vst3" else "lv2", bundle, work)
        if fmt == "none":
            shutil.rmtree(work / "lv2")
            (work / "lv2").mkdir()
        # An LV2 built with JUCE's wrapper (earlier releases) has patch properties, keyed by ID.
        self.properties = fmt == "lv2" and any("patch:writable" in t.read_text() for t in bundle.glob("*.ttl"))
        export_config = self.sandbox.home / ".config/ardour7/export"
        export_config.mkdir(parents=True, exist_ok=True)
        (export_config / "float.preset").write_text(
            f'<?xml version="1.0" encoding="UTF-8"?>\n<ExportPreset id="{PRESET_ID}" name="float">\n'
            f'  <ExportFormat id="{FLOAT_FORMAT_ID}"/>\n  <ExportFilename>\n'
            '    <Folder relative="1" path="export"/>\n    <Field name="timespan" enabled="1"/>\n'
            '  </ExportFilename>\n</ExportPreset>\n')
        self.signal = host.test_signal(2, SECONDS, seed=23)  # stereo sweeps and noise bursts over 5 s
        self.wav = work / "signal.wav"
        scipy.io.wavfile.write(self.wav, RATE, self.signal)
        self.outcomes = []

    def labels(self):
        """parameter ID -> the label of Ardour's control, and its unit conversion to plain values."""
        table = {}
        for pid, name, start, end, _, switch in host.PARAMETERS:
            # Both formats' controls carry the parameter's name; the VST3's are normalised, the
            # LV2's control ports are in the parameter's own units.
            table[pid] = (pid if self.properties else name,
                          (lambda v, a=start, b=end: a + v * (b - a)) if self.fmt == "vst3" and not switch else float)
        return table

    def lua(self, step, session, export_dir, settings=""):
        env = dict(self.sandbox.env, BRIM_LUA_LIB=str(HERE / "plugin_controls.lua"), BRIM_STEP=step, BRIM_DIR=str(session), BRIM_NAME="brim",
                   BRIM_TYPE=self.fmt.upper(), BRIM_ID=getattr(self.sandbox, "plugin_id", ""),
                   BRIM_SET=settings, BRIM_EXPORT=str(export_dir) if self.lua_export else "", BRIM_PRESET=PRESET_ID,
                   BRIM_HOLD_REFERENCES="1" if self.hold else "0",
                   BRIM_EXPORT_SETTLE=os.environ.get("BRIM_EXPORT_SETTLE", "0"),
                   BRIM_PERIOD=os.environ.get("BRIM_PERIOD", "512"))
        if self.wrap:
            # Straight to Ardour's session program (what the ardour7-lua script execs), so that
            # the tool watches Ardour and not the shell.
            env.update(LD_LIBRARY_PATH="/usr/lib/ardour7", ARDOUR_DATA_PATH="/usr/share/ardour7",
                       ARDOUR_CONFIG_PATH="/etc/ardour7", ARDOUR_DLL_PATH="/usr/lib/ardour7",
                       VAMP_PATH="/usr/lib/ardour7/vamp")
            command = shlex.split(self.wrap) + ["/usr/lib/ardour7/luasession"]
        else:
            command = ["ardour7-lua"]
        started = time.monotonic()
        try:
            # A crash leaves its core dump in the work folder when --cores asks for it (with the
            # kernel's plain "core" pattern), for gdb's stack of every thread.
            limit = (lambda: resource.setrlimit(resource.RLIMIT_CORE, (-1, -1))) if self.cores else None
            result = subprocess.run(command + [str(HERE / "session_runs.lua")], env=env, capture_output=True,
                                    text=True, timeout=LUA_TIMEOUT * (20 if self.wrap else 1),
                                    cwd=self.work, preexec_fn=limit)
        except subprocess.TimeoutExpired:
            result = None
        outcome = Outcome(step, result, time.monotonic() - started)
        for core in [*self.work.glob("core"), *self.work.glob("core.[0-9]*")]:
            core.rename(self.work / f"crash-{len(self.outcomes) + 1}-{step}.core")
        self.outcomes.append(outcome)
        return outcome

    def tool_export(self, session, target, label):
        """ardour7-export of a saved session (32-bit float), until a run exits 0 with a complete
        file (at most three runs). Every run is recorded with its exit code and counted against
        the control; a file from a run that aborted is never used: such files can hold garbage
        (here 117 samples from frame 2048 on, up to 4e21, with no plug-in in the session)."""
        target.parent.mkdir(parents=True, exist_ok=True)
        codes = []
        for _ in range(3):
            target.unlink(missing_ok=True)
            try:
                out = subprocess.run(["ardour7-export", "-b", "float", "-o", str(target), str(session), "brim"],
                                     env=self.sandbox.env, capture_output=True, text=True, timeout=EXPORT_TIMEOUT)
                code = out.returncode
            except subprocess.TimeoutExpired:
                code = None
            self.exports.append((label, code))
            codes.append(code)
            audio = host.read_wav(target) if target.exists() else None
            if code == 0 and audio is not None and len(audio) == FRAMES:
                return codes, audio
        return codes, None

    def controls(self, text, tag):
        raw = {m.group(1): float(m.group(2)) for m in re.finditer(rf"^PARAM {tag} (.+)\t(\S+)$", text, re.M)}
        values = {}
        for pid, (label, plain) in self.labels().items():
            if label in raw:
                values[pid] = plain(raw[label])
        return values

    def ardour_settings(self):
        items = []
        for pid, v in SETTINGS.items():
            _, _, start, end, _, switch = next(p for p in host.PARAMETERS if p[0] == pid)
            label = self.labels()[pid][0]
            items.append(f"{label}={v if self.fmt != 'vst3' or switch else (v - start) / (end - start)}")
        return ";".join(items)


def compare(got, want):
    return [f"{pid} {got.get(pid)} (want {v})" for pid, v in want.items()
            if got.get(pid) is None or abs(got[pid] - v) > 1e-3 * max(1.0, abs(v))]


def read_export(folder, step):
    files = sorted(folder.glob(f"{step}*.wav"))
    return host.read_wav(files[-1]) if files else None


def main():
    args = argparse.ArgumentParser()
    args.add_argument("format", choices=["lv2", "vst3", "none"])
    args.add_argument("bundle", type=Path)
    args.add_argument("tool", type=Path)
    args.add_argument("work", type=Path)
    args.add_argument("--runs", type=int, default=20)
    args.add_argument("--no-set", action="store_true", help="insert the plug-in but set nothing")
    args.add_argument("--wrap", default="", help="a command put in front of Ardour's session program")
    args.add_argument("--lua-export", action="store_true",
                      help="export inside the ardour7-lua steps (Ardour's simple_export) instead of with ardour7-export")
    args.add_argument("--cores", action="store_true", help="let crashing processes write core dumps into WORK_DIR")
    args.add_argument("--hold-references", action="store_true",
                      help="keep the track, plug-in and controls referenced from Lua across close_session()")
    a = args.parse_args()
    started = time.monotonic()
    runs = Runs(a.format, a.bundle, a.tool, a.work, a.wrap, a.hold_references, a.cores, a.lua_export)
    settings = {} if a.no_set else SETTINGS
    defaults = {pid: float(d) for pid, _, _, _, d, _ in host.PARAMETERS}
    want = dict(defaults, **{k: float(v) for k, v in settings.items()})
    plugin = a.format != "none"
    print(f"Brimstack3 {a.format.upper()}: {a.runs} consecutive Ardour sessions"
          f"{' (nothing set)' if a.no_set else ''}{' under ' + a.wrap.split()[0] if a.wrap else ''}"
          f"{', references held across close_session()' if a.hold_references else ''}", flush=True)

    ref = shift = None
    if plugin:
        ref, _ = host.render(a.tool, runs.sandbox, runs.wav, "render.wav", settings)
    failures = collections.Counter()

    def fail(run, what):
        failures[what.split(":")[0]] += 1
        print(f"  run {run:2d} FAIL  {what}", flush=True)

    for run in range(1, a.runs + 1):
        session, exports = a.work / f"session-{run}", a.work / f"export-{run}"
        shutil.rmtree(session, ignore_errors=True)
        shutil.rmtree(exports, ignore_errors=True)
        steps = []
        o = runs.lua("create", session, exports)
        steps.append(o)
        if o.kind == "ok":
            host.place_signal(session / "brim.ardour", runs.wav, 2, FRAMES)
            for step in ("set", "reopen"):
                o = runs.lua(step, session, exports, runs.ardour_settings() if not a.no_set else "")
                steps.append(o)
                if o.kind != "ok":
                    break
                if not a.lua_export:
                    codes, _ = runs.tool_export(session, exports / f"{step}.wav", "plug-in")
                    if codes != [0]:
                        print(f"  run {run:2d} note  ardour7-export after {step}: runs exited "
                              + ", ".join("stalled, killed" if c is None else str(c) for c in codes), flush=True)
        print(f"  run {run:2d}: " + ", ".join(f"{s.step} {s.kind} {s.seconds:.1f} s" for s in steps), flush=True)
        for s in steps:
            if s.kind != "ok":
                fail(run, f"ardour7-lua {s.step}{' with the plug-in loaded' if s.loaded else ''}: {s.kind}")
                tail = "\n".join(s.text.strip().splitlines()[-12:])
                print("      " + tail.replace("\n", "\n      "), flush=True)
        if len(steps) < 3 or steps[-1].kind != "ok":
            continue  # the next session all the same: the count of crashes is the finding

        failed_before = sum(failures.values())
        set_text, reopen_text = steps[1].text, steps[2].text
        if plugin:
            wrong = compare(runs.controls(set_text, "default"), defaults)
            if wrong:
                fail(run, "Ardour's controls after insertion: " + ", ".join(wrong))
            wrong = compare(runs.controls(set_text, "set"), want)
            if wrong:
                fail(run, "Ardour's controls after setting: " + ", ".join(wrong))
            wrong = compare(runs.controls(reopen_text, "reopened"), want)
            if wrong:
                fail(run, "Ardour's controls after reopening: " + ", ".join(wrong))
        first, second = read_export(exports, "set"), read_export(exports, "reopen")
        if first is None or second is None or first.shape != (FRAMES, 2) or second.shape != first.shape:
            fail(run, f"exports: shapes {None if first is None else first.shape}, {None if second is None else second.shape}")
            continue
        if plugin:
            route = int(re.search(r"^LATENCY set plugin=-?\d+ route=(-?\d+)$", set_text, re.M).group(1))
            lag = host.lag_of(ref, first)
            if lag != -route:
                fail(run, f"export vs brimstack3-render: lag {lag}, Ardour compensates {route}")
            a_, b_ = first[SETTLED:FRAMES - route], ref[SETTLED + route:FRAMES]
            residual = host.db(host.rms(a_ - b_)) - host.db(host.rms(b_))
            if not residual < -50:
                fail(run, f"export vs brimstack3-render: residual {residual:.1f} dB (limit -50)")
        else:
            residual = host.db(host.rms(first - runs.signal)) - host.db(host.rms(runs.signal))
            if not residual < -100:
                fail(run, f"export vs the input: residual {residual:.1f} dB")
        # The reopened session's export against the first. ardour7-export starts a fresh instance
        # each time: the same samples. Exported inside the steps, each comes from an instance with
        # its own history (the VST3's two agree to 4e-9, the LV2's to -69 dB, which is also how
        # far either is from the renderer): held to the renderer's limit.
        diff = host.db(host.rms(second - first)) - host.db(host.rms(first))
        same = float(np.max(np.abs(second - first))) <= 1e-6
        if not (diff < -50 if a.lua_export else same):
            fail(run, f"reopened export: {diff:.1f} dB from the first "
                      f"({'limit -50 dB' if a.lua_export else 'not the same samples'})")
        if run == 1 or run == a.runs:
            print(f"         export vs render {residual:.1f} dB, reopened export vs the first {diff:.1f} dB", flush=True)
        if sum(failures.values()) == failed_before:  # keep the disk small over many runs; failed runs stay
            shutil.rmtree(session, ignore_errors=True)
            shutil.rmtree(exports, ignore_errors=True)

    if not a.lua_export:
        # The export tool's own abort rate: as many runs on one session without a plug-in (at
        # most 20), in the same sandbox.
        plugin_runs = [e for e in runs.exports if e[0] == "plug-in"]
        control = a.work / "control"
        shutil.rmtree(control, ignore_errors=True)
        if runs.lua("create", control, a.work / "control-export").kind == "ok":
            host.place_signal(control / "brim.ardour", runs.wav, 2, FRAMES)
            for i in range(min(20, len(plugin_runs)) if plugin else 0):
                runs.tool_export(control, a.work / "control-export" / f"{i}.wav", "control")
        control_runs = [e for e in runs.exports if e[0] == "control"]
        bad = lambda rs: sum(1 for e in rs if e[1] != 0)
        print(f"ardour7-export runs not exiting 0: {bad(plugin_runs)} of {len(plugin_runs)}"
              f"{' with the plug-in' if plugin else ''}" +
              (f", {bad(control_runs)} of {len(control_runs)} on the control session without a plug-in" if plugin else ""))
        if plugin and control_runs:
            # One-sided Fisher test: more aborts with the plug-in than the control's rate explains.
            _, p = scipy.stats.fisher_exact([[bad(plugin_runs), len(plugin_runs) - bad(plugin_runs)],
                                             [bad(control_runs), len(control_runs) - bad(control_runs)]],
                                            alternative="greater")
            print(f"  more ardour7-export aborts with the plug-in than without: p = {p:.3f}")
            if p < 0.01:
                failures["ardour7-export aborts more often with the plug-in (p < 0.01)"] += 1

    loaded = [o for o in runs.outcomes if o.loaded or (plugin and o.step != "create")]
    kinds = collections.Counter(o.kind for o in runs.outcomes)
    loaded_bad = [o for o in loaded if o.kind != "ok"]
    print(f"ardour7-lua processes: {len(runs.outcomes)}, {dict(kinds)}")
    print(f"with the plug-in loaded: {len(loaded)}, not exiting 0: {len(loaded_bad)}")
    print(f"failed checks: {dict(failures) if failures else 0}")
    print(f"{a.format.upper()}: {run} sessions, {time.monotonic() - started:.1f} s", flush=True)
    return 1 if failures or any(o.kind != "ok" for o in runs.outcomes) else 0


if __name__ == "__main__":
    sys.exit(main())
