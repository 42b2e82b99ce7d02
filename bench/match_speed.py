"""Match speed: lockstep matches of 2, 8 and 16 sample robots, the round
trips a robot's turn costs, and how tournaments scale with --jobs, each
measured in one run with the match runner's speed-ups off
(ARENA_SPEEDUPS_OFF=all: the exchanges of a client run by hand, TCP links,
no core placement) and on. Imported by bench/run; `python3
bench/match_speed.py ARENA [ROOT]` prints the same figures for any arena
binary (an older one simply ignores the switch)."""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

SAMPLES = ("scanner.js", "hunter.js", "evader.js")
TIME_LIMIT = 60.0
TARGETS = {2: 100.0, 8: 40.0, 16: 25.0}
THROUGHPUT_TARGET = 0.85
MODES = (("off", "all"), ("on", ""))


def environment(off, counts=False):
    env = dict(os.environ)
    env.pop("ARENA_SPEEDUPS_OFF", None)
    if off:
        env["ARENA_SPEEDUPS_OFF"] = off
    if counts:
        env["ARENA_EXCHANGE_COUNTS"] = "1"
    return env


def robots(root, count):
    return [f"{root}/examples/{SAMPLES[i % len(SAMPLES)]}" for i in range(count)]


def one_match(arena, root, count, seed, off, time_limit=TIME_LIMIT):
    """The match alone (from its start to its end as the arena logs them):
    its wall seconds and virtual seconds, and the exchange counts."""
    command = [arena, "--robot-port", "0", "--graphics-port", "0", "--seed", str(seed),
               "--time-limit", str(time_limit), "--lockstep", "--match", *robots(root, count)]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, env=environment(off, counts=True))
    start = end = None
    virtual = time_limit
    counts = None
    output = []
    for line in process.stdout:
        now = time.monotonic()
        output.append(line)
        if line.startswith("arena: match started"):
            start = now
        over = re.match(r"arena: match over at ([\d.]+) s", line)
        if over:
            end = now
            virtual = float(over.group(1))
        found = re.match(r"arena: exchanges: (\d+) turns, (\d+) robot requests, (\d+) posted, "
                         r"(\d+) graphics requests, (\d+) turns with graphics, "
                         r"(\d+) waits naming their graphics", line)
        if found:
            counts = [int(g) for g in found.groups()]
    status = process.wait(timeout=900)
    if status != 0 or start is None or end is None:
        raise RuntimeError(f"arena failed ({status}): {''.join(output)[-300:]}")
    return end - start, virtual, counts


def round_trips(counts, off):
    """Blocking exchanges per turn: every robot request but those sent
    without waiting; every graphics request when each waits, else one wait
    for their answers in each turn that drew and did not name them in its
    wait (at most)."""
    turns, robot, posted, graphics, drawing, named = counts
    return (robot - posted + (graphics if off else max(0, drawing - named))) / max(turns, 1)


def lockstep_rows(arena, root, rounds, seeds):
    """{count: {mode: (median virtual/wall, [min, max], median round trips)}}"""
    figures = {}
    for count in (2, 8, 16):
        figures[count] = {}
        for mode, off in MODES:
            ratios, trips = [], []
            for _ in range(rounds):
                for seed in seeds:
                    wall, virtual, counts = one_match(arena, root, count, seed, off)
                    ratios.append(virtual / wall)
                    if counts:
                        trips.append(round_trips(counts, off))
            figures[count][mode] = (statistics.median(ratios), (min(ratios), max(ratios)),
                                    statistics.median(trips) if trips else float("nan"))
    return figures


def tournament_ratio(arena, root, jobs_list, rounds, off, work, time_limit=60.0):
    """{jobs: median of matches/min ÷ (jobs × one match alone per min)}: the
    same matches (the tournament's seed and schedule) alone, one after
    another, then as a tournament --jobs J."""
    most = max(max(8, 4 * j) for j in jobs_list)
    common = ["--format", "melee", "--time-limit", str(time_limit), "--seed", "1"]
    scripts = robots(root, 3)
    plan = os.path.join(work, f"plan-{off or 'on'}")
    subprocess.run([arena, "--tournament", *scripts, *common, "--matches", str(most), "--out",
                    os.path.join(work, f"planned-{off or 'on'}"), "--plan", plan],
                   capture_output=True, check=True, env=environment(off))
    lines = open(plan).read().splitlines()
    alone = []
    for line in lines:
        started = time.monotonic()
        subprocess.run(["bash", "-c", line], check=True, timeout=time_limit * 10 + 60,
                       capture_output=True, env=environment(off))
        alone.append(time.monotonic() - started)
    ratios = {}
    for jobs in jobs_list:
        matches = max(8, 4 * jobs)
        mean_alone = statistics.mean(alone[:matches])
        found = []
        for r in range(rounds):
            out = os.path.join(work, f"t-{off or 'on'}-{jobs}-{r}")
            started = time.monotonic()
            subprocess.run([arena, "--tournament", *scripts, *common, "--matches", str(matches),
                            "--jobs", str(jobs), "--out", out], capture_output=True, check=True,
                           timeout=time_limit * 20 + 120, env=environment(off))
            wall = time.monotonic() - started
            found.append((matches / wall * 60) / (jobs * 60 / mean_alone))
        ratios[jobs] = statistics.median(found)
    return ratios


def measure(bench, root, log):
    rounds = 1 if bench.quick else 3
    seeds = (1,) if bench.quick else (1, 2, 3)
    arena = bench.binary("arena")
    log(f"12. match speed: lockstep matches of 2, 8 and 16 sample robots, seeds {seeds}, "
        f"{rounds} rounds, speed-ups off and on")
    figures = lockstep_rows(arena, root, rounds, seeds)
    for count, modes in figures.items():
        off, on = modes["off"], modes["on"]
        target = TARGETS[count]
        bench.row("12 match speed", f"lockstep, {count} sample robots, virtual / wall time "
                  "(the match alone)", f"{on[0]:.1f}× ({on[1][0]:.0f}–{on[1][1]:.0f})",
                  f"speed-ups off {off[0]:.1f}× ({off[1][0]:.0f}–{off[1][1]:.0f}): "
                  f"{on[0] / off[0]:.2f}×; {on[0] * count:.0f} robot-seconds per wall second",
                  f"≥ {target:.0f}×", "yes" if on[0] >= target else "**no**")
    for count, modes in figures.items():
        bench.row("12 match speed", f"round trips per robot turn, {count} sample robots",
                  f"{modes['on'][2]:.2f}",
                  f"speed-ups off {modes['off'][2]:.2f}; the floor is 1, the wait that ends "
                  "the turn", "", "")
    cores = os.cpu_count() or 1
    jobs_list = sorted({1, min(4, cores), min(8, cores), cores})
    log(f"12. tournament scaling at --jobs {jobs_list}, speed-ups off and on")
    with tempfile.TemporaryDirectory(prefix="match-speed-", dir=bench.work) as work:
        ratios = {mode: tournament_ratio(arena, root, jobs_list, rounds, off, work)
                  for mode, off in MODES}
    for jobs in jobs_list:
        on, off = ratios["on"][jobs], ratios["off"][jobs]
        at_cores = jobs == cores
        bench.row("12 match speed", f"tournament, matches/min ÷ (jobs × one match alone), "
                  f"--jobs {jobs}" + (" (= cores)" if at_cores else ""), f"{on:.2f}",
                  f"speed-ups off {off:.2f}",
                  f"≥ {THROUGHPUT_TARGET}" if at_cores else "",
                  ("yes" if on >= THROUGHPUT_TARGET else "**no**") if at_cores else "")


if __name__ == "__main__":
    class Printer:
        quick = "--quick" in sys.argv

        def __init__(self, arena):
            self.arena = arena
            self.work = tempfile.mkdtemp(prefix="match-speed-")

        def binary(self, name):
            return self.arena

        def row(self, *cells):
            print(" | ".join(str(c) for c in cells), flush=True)

    args = [a for a in sys.argv[1:] if a != "--quick"]
    measure(Printer(os.path.abspath(args[0])),
            os.path.abspath(args[1] if len(args) > 1 else os.path.dirname(__file__) + "/.."),
            lambda text: print(text, file=sys.stderr, flush=True))
