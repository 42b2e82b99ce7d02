"""Match speed: lockstep matches of 2, 8 and 16 sample robots, the round
trips a robot's turn costs, and how tournaments scale with --jobs, each
measured in one run with the match runner's speed-ups off
(ARENA_SPEEDUPS_OFF=all: the exchanges of a client run by hand, TCP links,
no core placement) and on. Imported by bench/run; `python3
bench/match_speed.py ARENA [ROOT]` prints the same figures for any arena
binary (an older one simply ignores the switch)."""
import os
import re
import shlex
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
# What a tournament tells its matches once it has tried the box's namespaces
# (src/arena/match/client_box.h); an older arena ignores it.
NAMESPACES_FOUND = "ARENA_BOX_NAMESPACES_FOUND"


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


# Matches per place in each tournament: eight waves, so that the last one
# (whose places fall idle one by one as its matches end) is a small part.
WAVES = 8


def plan_commands(arena, root, matches, off, work, time_limit):
    """The tournament's matches (its seed and schedule) as argument lists
    without the shell, each with its log file."""
    common = ["--format", "melee", "--time-limit", str(time_limit), "--seed", "1"]
    plan = os.path.join(work, f"plan-{off or 'on'}")
    subprocess.run([arena, "--tournament", *robots(root, 3), *common, "--matches", str(matches),
                    "--out", os.path.join(work, f"planned-{off or 'on'}"), "--plan", plan],
                   capture_output=True, check=True, env=environment(off))
    commands = []
    for line in open(plan).read().splitlines():
        words = shlex.split(line)
        log = next(w[1:] for w in words if w.startswith(">"))
        commands.append(([w for w in words if not w.startswith(">") and w != "2>&1"], log))
    return commands


def alone_seconds(commands, off, time_limit):
    """Each match alone, one after another, as a whole process: the box
    trial a tournament makes once is left to it here too, so that only the
    running side by side differs."""
    env = environment(off)
    env[NAMESPACES_FOUND] = "1"
    seconds = []
    for command, log in commands:
        with open(log, "w") as out:
            started = time.monotonic()
            subprocess.run(command, check=True, timeout=time_limit * 10 + 60, stdout=out,
                           stderr=subprocess.STDOUT, env=env)
            seconds.append(time.monotonic() - started)
    return seconds


def one_tournament(arena, root, jobs, matches, off, out, time_limit):
    """(whole-run wall seconds, steady-state matches per second): the
    steady state counts the matches that end between the first end and the
    end that leaves only the last wave running, over that stretch."""
    common = ["--format", "melee", "--time-limit", str(time_limit), "--seed", "1"]
    process = subprocess.Popen([arena, "--tournament", *robots(root, 3), *common, "--matches",
                                str(matches), "--jobs", str(jobs), "--out", out, "--verbose"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               env=environment(off))
    started = time.monotonic()
    ends = []
    for line in process.stdout:
        if re.match(r"match \d+/\d+ \(seed", line):
            ends.append(time.monotonic())
    wall = time.monotonic() - started
    if process.wait(timeout=time_limit * 20 + 120) != 0 or len(ends) != matches:
        raise RuntimeError(f"tournament --jobs {jobs} failed")
    last = matches - jobs  # the end after which no match is left to start
    steady = (last - 1) / (ends[last - 1] - ends[0]) if last >= 2 else float("nan")
    return wall, steady


def tournament_ratio(arena, root, jobs_list, rounds, off, work, time_limit=60.0, waves=WAVES):
    """{jobs: (median whole-run ratio, median steady-state ratio, [whole-run
    ratios])}, each ratio matches per minute of the tournament ÷ (jobs ×
    matches per minute of one match alone). Every round times, for each
    --jobs in turn, the tournament's matches alone (those not yet timed in
    the round: the smaller tournaments play the first matches of the same
    schedule) and then the tournament, so that a change in the machine's
    load falls on both."""
    most = max(waves * j for j in jobs_list)
    commands = plan_commands(arena, root, most, off, work, time_limit)
    found = {jobs: ([], []) for jobs in jobs_list}
    loads = []
    for r in range(rounds):
        timed = []
        for jobs in sorted(jobs_list):
            matches = waves * jobs
            loads.append(os.getloadavg()[0])
            timed += alone_seconds(commands[len(timed):matches], off, time_limit)
            alone = statistics.mean(timed[:matches])
            out = os.path.join(work, f"t-{off or 'on'}-{jobs}-{r}")
            wall, steady = one_tournament(arena, root, jobs, matches, off, out, time_limit)
            found[jobs][0].append((matches / wall) / (jobs / alone))
            found[jobs][1].append(steady / (jobs / alone))
    ratios = {jobs: (statistics.median(whole), statistics.median(steady), whole)
              for jobs, (whole, steady) in found.items()}
    return ratios, (min(loads), max(loads))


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
    log(f"12. tournament scaling at --jobs {jobs_list}, {WAVES} waves, speed-ups off and on")
    with tempfile.TemporaryDirectory(prefix="match-speed-", dir=bench.work) as work:
        measured = {mode: tournament_ratio(arena, root, jobs_list, rounds, off, work)
                    for mode, off in MODES}
    ratios = {mode: found[0] for mode, found in measured.items()}
    loads = [value for found in measured.values() for value in found[1]]
    for jobs in jobs_list:
        on, off = ratios["on"][jobs], ratios["off"][jobs]
        at_cores = jobs == cores
        bench.row("12 match speed", f"tournament, matches/min ÷ (jobs × one match alone), "
                  f"--jobs {jobs}" + (" (= cores)" if at_cores else ""), f"{on[0]:.2f}",
                  f"whole run of {WAVES * jobs} matches, median of "
                  f"{'–'.join(f'{x:.2f}' for x in sorted(on[2])[::max(1, len(on[2]) - 1)])}; "
                  f"steady state {on[1]:.2f}; speed-ups off {off[0]:.2f} (steady {off[1]:.2f}); "
                  f"load average {min(loads):.0f}–{max(loads):.0f}",
                  f"≥ {THROUGHPUT_TARGET}" if at_cores else "",
                  ("yes" if on[0] >= THROUGHPUT_TARGET else "**no**") if at_cores else "")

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
