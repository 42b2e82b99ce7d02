#!/usr/bin/env python3
"""The training opponents in examples/ play: each runs a lockstep match
against the sitting target without an error line, and those that fire
(sniper, hunter, predictive aimer) destroy it; the wanderer drives about.

Usage: check_training_opponents.py ARENA EXAMPLES_DIR OPPONENT"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from arena_match import run_match  # noqa: E402

# Script, robot name, whether it fires.
OPPONENTS = {
    "sitting_target": ("target", False),
    "wanderer": ("wanderer", False),
    "sniper": ("sniper", True),
    "hunter": ("hunter", True),
    "predictive_aimer": ("aimer", True),
}


def main():
    arena, examples, opponent = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    name, fires = OPPONENTS[opponent]
    scripts = [os.path.join(examples, opponent + ".js")]
    # The sitting target's own match is against a second copy of it.
    scripts.append(os.path.join(examples, "sitting_target.js"))
    run = run_match(arena, scripts, ["--lockstep", "--seed", "3", "--time-limit", "60"])
    if run.status != 0:
        sys.exit("the arena failed\n" + run.output)
    for row in run.results.get("clients", []):
        if row.get("lastError") or row.get("result") not in ("stopped-at-end", "exited"):
            sys.exit("%s did not play cleanly: %r\n%s" % (row.get("name"), row, run.output))
    me = run.standing(name)
    if not me:
        sys.exit("%s never entered\n%s" % (name, run.output))
    if fires:
        target = run.standing("target")
        if not target or target["alive"] or me["kills"] != 1:
            sys.exit("%s did not destroy the sitting target: %r\n%s" % (name, run.results, run.output))
    print("%s plays" % opponent)


if __name__ == "__main__":
    main()
