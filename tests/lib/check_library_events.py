#!/usr/bin/env python3
"""librobot.js's events in real lockstep matches: a robot that prints every
event it is given (robots/eventful.js) meets a wanderer, which never fires,
and then a sniper, which destroys it. The arena starts its clients in the
diagnostics mode, so the typo in its set-up is named once.

  walls     "wall" once per arrival, with a side; "sensed" with the
            wanderer's speed as the tracker estimates it
  shots     "hit" with each loss of health, then "destroyed" once, last,
            naming the sniper

Usage: check_library_events.py ARENA EXAMPLES_DIR CASE"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from arena_match import run_match  # noqa: E402

EVENTFUL = os.path.join(HERE, "robots", "eventful.js")
TYPO = re.compile(r"eventful\.js:10: warning: robot\.throtle is not a member of robot, so the arena "
                  r"never sees it \(a typo\?\)$")


def events(run):
    lines = run.client_lines("eventful")
    typos = [line for line in lines if TYPO.search(line)]
    if len(typos) != 1:
        sys.exit("expected the typo named once, got %r\n%s" % (typos, run.output))
    return [line for line in lines if line.split(" ")[0] in ("hit", "wall", "sensed", "destroyed")]


def check_walls(arena, examples):
    run = run_match(arena, [EVENTFUL, os.path.join(examples, "wanderer.js")],
                    ["--lockstep", "--seed", "5", "--time-limit", "40"])
    seen = events(run)
    walls = [line.split(" ")[1] for line in seen if line.startswith("wall ")]
    if not walls or any(side not in ("left", "right", "bottom", "top") for side in walls):
        sys.exit("expected wall events with a side, got %r\n%s" % (walls, run.output))
    # Driving into one wall and staying there is one arrival, not one a poll.
    if len(walls) != len(set(walls)):
        sys.exit("a wall reported more than once: %r" % walls)
    speeds = [float(line.split(" ")[2]) for line in seen if line.startswith("sensed wanderer ")]
    if len(speeds) < 10:
        sys.exit("expected the wanderer sensed, got %d sightings\n%s" % (len(speeds), run.output))
    # It drives at 70 % of 50 units/s, turning now and then: most estimates
    # are near 35.
    speeds.sort()
    median = speeds[len(speeds) // 2]
    if not 25 <= median <= 45:
        sys.exit("the wanderer's estimated speed is %.1f, not about 35: %r" % (median, speeds))
    if any(line.startswith("hit ") or line.startswith("destroyed ") for line in seen):
        sys.exit("no shots in this match, yet: %r" % seen)


def check_shots(arena, examples):
    # A third robot keeps the match going after eventful's end: a match that
    # ends with it stops its client at once. With this seed the sniper finds
    # eventful first.
    run = run_match(arena, [EVENTFUL, os.path.join(examples, "sniper.js"),
                            os.path.join(examples, "sitting_target.js")],
                    ["--lockstep", "--seed", "1", "--time-limit", "60"])
    seen = [line for line in events(run) if not line.startswith("sensed ")]
    hits = [line.split(" ") for line in seen if line.startswith("hit ")]
    if not hits:
        sys.exit("expected hits\n%s" % run.output)
    health = 100.0
    for _, damage, left in hits:
        # Each event is the loss since the poll before: whole shots of 25.
        if abs(float(damage) - 25 * round(float(damage) / 25)) > 0.05 or float(damage) < 24.9:
            sys.exit("a hit of %s is no whole number of the sniper's 25: %r" % (damage, hits))
        if abs(health - float(damage) - float(left)) > 0.05:
            sys.exit("health %s after a hit of %s from %.1f: %r" % (left, damage, health, hits))
        health = float(left)
    destroyed = [line for line in seen if line.startswith("destroyed ")]
    if destroyed != ["destroyed sniper"] or seen[-1] != "destroyed sniper":
        sys.exit("expected one destroyed event, last, naming the sniper: %r\n%s" % (seen, run.output))
    standing = run.standing("eventful")
    if not standing or standing.get("alive", True):
        sys.exit("eventful should have been destroyed: %r" % standing)


def main():
    arena, examples, case = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    {"walls": check_walls, "shots": check_shots}[case](arena, examples)
    print("library events (%s): as expected" % case)


if __name__ == "__main__":
    main()
