#!/usr/bin/env python3
"""The built-in program's tone as SDL's disk audio driver plays it, run after run.

Each run copies the game program into a scratch folder, starts it with
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk (the disk driver writes every
buffer the device plays, 48 kHz stereo signed 16-bit big-endian, to a file),
ends it with SIGTERM half a second after "korvane demo: tone ended", and
reads the file as tests/builtin_run/builtin_audio_test.cpp does:

- gaps: runs of silence of at least 256 frames (a quarter of a device buffer)
  between the tone's first and last sound;
- missing: one second of tone (60 guest frames) less what was played of it,
  gaps left out: audio the stream dropped (a splice), in ms (+-5 ms: the DMA
  loops a 5 ms buffer);
- splices: points where the tone's 400 Hz wave (120 frames a period) does not
  continue, outside a gap;
- the lowest "[Runtime Stats] ... FPS" of the run and the largest
  frame_wall_peak_ms of its "[Frame60]" lines;
- prio: the main thread's "[Thread priority]" outcome (high, unchanged, or -
  for a build that does not ask).

Usage: bench/audio_gaps.py --build BUILD_DIR [--build OTHER_BUILD_DIR ...]
                           [--runs N] [--label TEXT] [--keep DIR]
Several builds are run in turn, run for run, so that a burst of load on a
shared machine hits each alike. Prints one line a run and, for each build, how
many runs broke up (a gap, a splice, or more than 6 ms missing) with the
1-minute load average over its runs.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

RATE = 48000
GAP_FRAMES = 256
PERIOD = 120  # 400 Hz at 48 kHz
TONE_FRAMES = RATE  # 60 guest frames


def frames_of(raw):
    n = len(raw) // 4
    return [int.from_bytes(raw[4 * i:4 * i + 4], "big") for i in range(n)], n


def sample(word, right):
    v = (word & 0xFFFF) if right else (word >> 16)
    return v - 0x10000 if v >= 0x8000 else v


def analyse(raw):
    words, n = frames_of(raw)
    first = next((i for i in range(n) if words[i] != 0), None)
    if first is None:
        return None
    last = max(i for i in range(n) if words[i] != 0)
    end = last
    gaps = []
    f = first
    while f < end:
        if words[f] != 0:
            f += 1
            continue
        k = 0
        while f + k < end and words[f + k] == 0:
            k += 1
        if k >= GAP_FRAMES:
            gaps.append((f - first, k))
        f += k
    gap_frames = sum(k for _, k in gaps)
    played = last - first + 1 - gap_frames
    in_gap = bytearray(n)
    for at, k in gaps:
        for i in range(first + at - PERIOD, first + at + k + PERIOD):
            if 0 <= i < n:
                in_gap[i] = 1
    splices = 0
    i = first + PERIOD
    while i <= last - PERIOD:
        if not in_gap[i] and abs(sample(words[i], False) - sample(words[i - PERIOD], False)) > 64:
            splices += 1
            i += PERIOD  # one splice, not one per frame of its period
        else:
            i += 1
    return {"gaps": gaps, "missing_ms": (TONE_FRAMES - played) * 1000.0 / RATE, "splices": splices}


def run_once(build, work):
    game = os.path.join(work, "korvane_test")
    shutil.copy2(os.path.join(build, "bin", "korvane_test"), game)
    played = os.path.join(work, "played.raw")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=played)
    disc = os.path.join(build, "guest", "korvane_builtin.iso")
    out_path = os.path.join(work, "out.txt")
    with open(out_path, "wb") as out, open(os.path.join(work, "err.txt"), "wb") as err:
        p = subprocess.Popen([game, "--portable", "--disc", disc], cwd=work, env=env, stdout=out, stderr=err)
        deadline = time.time() + 90
        ended_at = None
        while p.poll() is None and time.time() < deadline:
            time.sleep(0.05)
            if ended_at is None:
                with open(out_path, "rb") as f:
                    if b"korvane demo: tone ended\n" in f.read():
                        ended_at = time.time()
            elif time.time() - ended_at > 0.5:
                break
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    text = open(out_path, "rb").read().decode("utf-8", "replace")
    fps = [float(x) for x in re.findall(r"\[Runtime Stats\] ([0-9.]+) FPS", text)]
    peaks = [float(x) for x in re.findall(r"frame_wall_peak_ms=([0-9.]+)", text)]
    prio = re.search(r"\[Thread priority\] main: (\w+)", text)
    result = analyse(open(played, "rb").read()) if os.path.exists(played) else None
    return result, (min(fps) if fps else None), (max(peaks) if peaks else None), (prio.group(1) if prio else "-")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", action="append", required=True,
                    help="build folder (bin/korvane_test, guest/korvane_builtin.iso); repeat to compare, run for run")
    ap.add_argument("--runs", type=int, default=6, help="runs of each build")
    ap.add_argument("--label", default="")
    ap.add_argument("--keep", help="keep each run's folder under this one")
    a = ap.parse_args()
    builds = [os.path.abspath(b) for b in a.build]
    stats = {b: {"broken": 0, "gaps": 0, "loads": []} for b in builds}
    for r in range(a.runs):
        for b in builds:
            st = stats[b]
            st["loads"].append(os.getloadavg()[0])
            work = tempfile.mkdtemp(prefix="korvane_audio_gaps_", dir=a.keep)
            res, fps, peak, prio = run_once(b, work)
            if not a.keep:
                shutil.rmtree(work, ignore_errors=True)
            if res is None:
                print(f"{b} run {r + 1}: no sound played", flush=True)
                st["broken"] += 1
                continue
            gaps = ", ".join(f"{k * 1000 // RATE} ms at {at * 1000 // RATE} ms" for at, k in res["gaps"])
            st["broken"] += bool(res["gaps"]) or res["splices"] > 0 or res["missing_ms"] > 6
            st["gaps"] += len(res["gaps"])
            print(f"{b} run {r + 1}: gaps={len(res['gaps'])}{' (' + gaps + ')' if gaps else ''} "
                  f"missing={res['missing_ms']:.1f} ms splices={res['splices']} min_fps={fps} "
                  f"peak_frame_ms={peak} prio={prio} load1={st['loads'][-1]:.1f}", flush=True)
    for b in builds:
        st = stats[b]
        print(f"{a.label} {b}: {st['broken']} of {a.runs} runs broke up, {st['gaps']} gaps; "
              f"load average {min(st['loads']):.1f}-{max(st['loads']):.1f}")


if __name__ == "__main__":
    sys.exit(main())
