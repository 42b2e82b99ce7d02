"""Runs `arena --match` on free ports and reads back what a test needs: the
arena's log, each client's printed lines, the results file and the length of
the match. Shared by the Python checks of the guide and of an install."""

import json
import os
import re
import subprocess
import tempfile
from dataclasses import dataclass, field


@dataclass
class MatchRun:
    output: str
    status: int
    results: dict = field(default_factory=dict)

    def client_lines(self, name):
        """What the client `name` printed, without its "[name] " prefix."""
        prefix = "[" + name + "] "
        return [line[len(prefix):] for line in self.output.splitlines() if line.startswith(prefix)]

    def standing(self, name):
        for row in self.results.get("standings", []):
            if row["name"] == name:
                return row
        return None

    def client(self, name):
        for row in self.results.get("clients", []):
            if row["name"] == name:
                return row
        return None

    def match_seconds(self):
        """The match clock when the match ended, from "arena: match over at S s"."""
        found = re.search(r"^arena: match over at ([0-9.]+) s$", self.output, re.M)
        return float(found.group(1)) if found else None


def run_match(arena, scripts, extra_args=(), cwd=None, timeout=120, env=None):
    """Runs a match of `scripts` (paths) with the results written as JSON.
    Always on free ports; `extra_args` adds e.g. --time-limit or --money."""
    with tempfile.TemporaryDirectory(prefix="arena-match-") as scratch:
        results_file = os.path.join(scratch, "results.json")
        command = [os.path.abspath(arena), "--match", *scripts, "--robot-port", "0", "--graphics-port", "0",
                   "--results", results_file, *extra_args]
        done = subprocess.run(command, cwd=cwd or scratch, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors="replace",
                              timeout=timeout, env=env)
        results = {}
        if os.path.exists(results_file):
            with open(results_file, encoding="utf-8") as f:
                results = json.load(f)
        return MatchRun(done.stdout, done.returncode, results)
