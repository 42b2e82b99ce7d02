"""Lockstep speed: how much faster than real time a lockstep match of the three
sample robots runs. Imported by bench/run."""
import re
import statistics
import subprocess
import time

SAMPLES = ("scanner.js", "hunter.js", "evader.js")
SEEDS = (1, 2, 3)
TIME_LIMIT = 60.0
TARGET = 30.0


def one_match(bench, root, seed):
    """Wall seconds of the whole process and of the match alone (from its
    start to its end as the arena logs them), and the match's virtual seconds."""
    command = [bench.binary("arena"), "--robot-port", "0", "--graphics-port", "0",
               "--seed", str(seed), "--time-limit", str(TIME_LIMIT), "--lockstep", "--match",
               *[f"{root}/examples/{name}" for name in SAMPLES]]
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
    match_start = match_end = None
    virtual = TIME_LIMIT
    output = []
    for line in process.stdout:
        now = time.monotonic()
        output.append(line)
        if line.startswith("arena: match started"):
            match_start = now
        over = re.match(r"arena: match over at ([\d.]+) s", line)
        if over:
            match_end = now
            virtual = float(over.group(1))
    status = process.wait(timeout=600)
    wall = time.monotonic() - started
    if status != 0 or match_start is None or match_end is None:
        raise RuntimeError(f"arena failed ({status}): {''.join(output)[-300:]}")
    return wall, match_end - match_start, virtual


def measure(bench, root, log):
    rounds = 1 if bench.quick else 3
    log(f"8. lockstep matches of the three samples, seeds {SEEDS}, {rounds} rounds")
    whole, alone, virtuals = [], [], []
    for _ in range(rounds):
        for seed in SEEDS:
            wall, match, virtual = one_match(bench, root, seed)
            virtuals.append(virtual)
            whole.append(virtual / wall)
            alone.append(virtual / match)
    ratio, match_ratio = statistics.median(whole), statistics.median(alone)
    lengths = f"matches of {min(virtuals):.1f}–{max(virtuals):.1f} virtual s"
    bench.row("8 lockstep", "three samples, wall time per 60 virtual seconds",
              f"{TIME_LIMIT / ratio:.2f} s", f"{ratio:.1f}× real time ({lengths}, whole process)",
              f"≥ {TARGET:.0f}× real time", "yes" if ratio >= TARGET else "**no**")
    bench.row("8 lockstep", "the same, the match alone (start-up left out)",
              f"{TIME_LIMIT / match_ratio:.2f} s", f"{match_ratio:.1f}× real time")
