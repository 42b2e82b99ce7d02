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
    """Wall seconds and virtual seconds of one lockstep match, whole process."""
    command = [bench.binary("arena"), "--robot-port", "0", "--graphics-port", "0",
               "--seed", str(seed), "--time-limit", str(TIME_LIMIT), "--lockstep", "--match",
               *[f"{root}/examples/{name}" for name in SAMPLES]]
    started = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True, timeout=600)
    wall = time.monotonic() - started
    if result.returncode != 0:
        raise RuntimeError(f"arena failed ({result.returncode}): {result.stdout[-300:]}")
    over = re.search(r"match over at ([\d.]+) s", result.stdout)
    virtual = float(over.group(1)) if over else TIME_LIMIT
    return wall, virtual


def measure(bench, root, log):
    rounds = 1 if bench.quick else 3
    log(f"7. lockstep matches of the three samples, seeds {SEEDS}, {rounds} rounds")
    ratios, walls, virtuals = [], [], []
    for _ in range(rounds):
        for seed in SEEDS:
            wall, virtual = one_match(bench, root, seed)
            walls.append(wall)
            virtuals.append(virtual)
            ratios.append(virtual / wall)
    ratio = statistics.median(ratios)
    per_minute = TIME_LIMIT / ratio
    bench.row("7 lockstep", "three samples, wall time per 60 virtual seconds",
              f"{per_minute:.2f} s",
              f"{ratio:.1f}× real time (matches of {min(virtuals):.1f}–{max(virtuals):.1f} "
              f"virtual s, whole process)",
              f"≥ {TARGET:.0f}× real time", "yes" if ratio >= TARGET else "**no**")
