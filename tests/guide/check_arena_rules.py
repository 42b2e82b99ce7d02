#!/usr/bin/env python3
"""The arena's behaviour that the guide, the README and the declarations
describe, each asserted once against the real arena with robots written as a
player would write them:

  turret-arc      the arc is the whole arc, half of it to each side of the
                  heading: arc pi stops at +-pi/2, arc 1 at 0.5, arc 2pi turns freely
  time-survived   time survived counts from each robot's own entry
  dead-munition   a munition flies on and scores after its robot is gone

Usage: check_arena_rules.py ARENA CASE"""

import math
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from arena_match import run_match  # noqa: E402


def robot_file(folder, name, template, **values):
    """The robot `template` (from robots/) with `values` defined in front."""
    with open(os.path.join(HERE, "robots", template), encoding="utf-8") as f:
        body = f.read()
    head = "".join(f"var {key} = {value};\n" for key, value in values.items())
    path = os.path.join(folder, name + ".js")
    with open(path, "w", encoding="utf-8") as f:
        f.write(head + body)
    return path


class Failures(list):
    def expect(self, condition, message):
        if not condition:
            self.append(message)


# (name, arc, wanted offset from the heading, where the turret settles)
TURRET_CASES = [
    ("arc_pi_left", "Math.PI", 2.0, math.pi / 2),
    ("arc_pi_right", "Math.PI", -2.0, -math.pi / 2),
    ("arc_pi_within", "Math.PI", 1.0, 1.0),
    # Beyond the arc, even nearly behind, the turret stops at the nearer end.
    ("arc_pi_behind_left", "Math.PI", 3.0, math.pi / 2),
    ("arc_pi_behind_right", "Math.PI", -3.0, -math.pi / 2),
    ("arc_1_left", "1", 2.0, 0.5),
    ("arc_2pi_left", "2 * Math.PI", 2.0, 2.0),
    ("arc_2pi_far_right", "2 * Math.PI", -3.0, -3.0),
]


def turret_arc(arena, folder, failures):
    scripts = [robot_file(folder, name, "turret_arc.js", NAME=f'"{name}"', ARC=arc, WANT=want)
               for name, arc, want, _ in TURRET_CASES]
    scripts.append(os.path.join(HERE, "robots", "bystander.js"))
    run = run_match(arena, scripts, ["--time-limit", "30"], cwd=folder)
    for name, arc, want, settles in TURRET_CASES:
        lines = run.client_lines(name)
        found = [re.match(r"offset (-?[0-9.]+) after", line) for line in lines]
        found = [m for m in found if m]
        failures.expect(found, f"{name}: no offset printed: {lines}")
        if found:
            offset = float(found[0].group(1))
            failures.expect(abs(offset - settles) < 0.002,
                            f"{name}: arc {arc}, wanted heading{want:+}: settled at {offset}, "
                            f"expected {settles:.4f}")
    return run


def time_survived(arena, folder, failures):
    early = robot_file(folder, "early", "enters_after.js", NAME='"early"', DELAY_MS=0)
    late = robot_file(folder, "late", "enters_after.js", NAME='"late"', DELAY_MS=2500)
    run = run_match(arena, [early, late], ["--time-limit", "5"], cwd=folder)
    length = run.match_seconds()
    first, second = run.standing("early"), run.standing("late")
    failures.expect(length is not None, "no 'match over at' line")
    failures.expect(first and second, "both robots should be in the standings")
    if length is not None and first and second:
        # The match clock starts at the first entry, which is the early robot's.
        failures.expect(abs(first["timeSurvived"] - length) < 0.03,
                        f"early robot: {first['timeSurvived']} s survived in a match of {length} s")
        # The late robot entered 2.5 s after its own start; client start-up
        # may differ by a little, so only a tolerant bound on the gap.
        gap = length - second["timeSurvived"]
        failures.expect(1.5 < gap < 3.5,
                        f"late robot: {second['timeSurvived']} s survived in a match of {length} s; "
                        f"it entered about 2.5 s after the first")
    return run


def dead_munition(arena, folder, failures):
    scripts = [robot_file(folder, "shooter", "shoot_and_leave.js")]
    scripts += [robot_file(folder, name, "sitting_duck.js", NAME=f'"{name}"')
                for name in ("duck_a", "duck_b")]
    run = run_match(arena, scripts, ["--time-limit", "40", "--money", "100000",
                                     "--field", "400x400"], cwd=folder)
    fired = [line for line in run.client_lines("shooter") if line.startswith("fired munition")]
    failures.expect(fired, f"the shooter did not fire: {run.client_lines('shooter')}")
    shooter = run.standing("shooter")
    ducks = [run.standing(name) for name in ("duck_a", "duck_b")]
    failures.expect(shooter and all(ducks), "all three robots should be in the standings")
    if fired and shooter and all(ducks):
        victims = [d for d in ducks if not d["alive"]]
        failures.expect(not shooter["alive"], "the shooter removed its robot")
        failures.expect(len(victims) == 1, f"exactly one duck destroyed: {ducks}")
        failures.expect(shooter["kills"] == 1, f"the gone shooter still scores the kill: {shooter}")
        for victim in victims:
            failures.expect(victim["timeSurvived"] > shooter["timeSurvived"],
                            f"the hit came after the shooter was gone: {victim} vs {shooter}")
            failures.expect(
                re.search(rf"^arena: {victim['name']} \(\d+\) destroyed by shooter", run.output, re.M),
                "the arena's log names the gone shooter as the killer")
    return run


CASES = {"turret-arc": turret_arc, "time-survived": time_survived, "dead-munition": dead_munition}


def main():
    arena, case = sys.argv[1], sys.argv[2]
    failures = Failures()
    with tempfile.TemporaryDirectory(prefix="arena-rules-") as folder:
        run = CASES[case](arena, folder, failures)
    failures.expect(run.status == 0, f"the arena exited with status {run.status}")
    if failures:
        print(run.output)
        print("\n".join(failures))
        return 1
    print(f"{case}: as the guide says")
    return 0


if __name__ == "__main__":
    sys.exit(main())
