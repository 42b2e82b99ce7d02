#!/usr/bin/env python3
"""The guide's runnable examples, run as robots in one short match against
the real arena. An example is a fenced block opened with "```js runnable"
(indented as its list item is); each must run without an error report, end
by itself or still be running when the match ends, enter the field when it
calls enterSimulation, and print every line its "// prints: TEXT" comments
promise.

Usage: check_guide_examples.py ARENA GUIDE.md"""

import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from arena_match import run_match  # noqa: E402

FENCE = re.compile(r"^(\s*)```js runnable\s*$")
ERROR_LINE = re.compile(r"^\S+:\d+: |^Compile error|^Error in |^librobot: .* (failed|stopped)")
PROMISE = re.compile(r"//\s*prints:\s*(.*?)\s*$")


def runnable_examples(guide_text):
    """[(first line number, script text)] of every runnable block."""
    examples = []
    lines = guide_text.splitlines()
    i = 0
    while i < len(lines):
        opened = FENCE.match(lines[i])
        if not opened:
            i += 1
            continue
        indent = opened.group(1)
        body = []
        start = i + 1
        i += 1
        while i < len(lines) and lines[i].strip() != "```":
            line = lines[i]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
            i += 1
        if i == len(lines):
            sys.exit(f"guide line {start}: runnable example without a closing fence")
        examples.append((start, "\n".join(body) + "\n"))
        i += 1
    return examples


def main():
    arena, guide = sys.argv[1], sys.argv[2]
    with open(guide, encoding="utf-8") as f:
        examples = runnable_examples(f.read())
    if not examples:
        sys.exit("the guide marks no runnable example (```js runnable)")

    failures = []
    with tempfile.TemporaryDirectory(prefix="guide-examples-") as folder:
        scripts = []
        for n, (line, text) in enumerate(examples, 1):
            path = os.path.join(folder, f"guide_example_{n}.js")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            scripts.append(path)
        bystander = os.path.join(os.path.dirname(os.path.abspath(__file__)), "robots", "bystander.js")
        run = run_match(arena, scripts + [bystander], ["--time-limit", "20"], cwd=folder)

        for n, (line, text) in enumerate(examples, 1):
            name = f"guide_example_{n}"
            where = f"the example at guide line {line}"
            printed = run.client_lines(name)
            for bad in [p for p in printed if ERROR_LINE.search(p)]:
                failures.append(f"{where} reported an error: {bad}")
            client = run.client(name)
            if client is None:
                failures.append(f"{where}: no client row in the results")
            elif not (client["end"] == "stopped" or
                      (client["end"] == "exited" and client.get("exitStatus") == 0)):
                failures.append(f"{where} ended badly: {client['outcome']}")
            # The standings list a robot under the name it gave createRobot.
            created = re.search(r'createRobot\(\s*"([^"]+)"', text)
            if created and "robot.enterSimulation()" in text and run.standing(created.group(1)) is None:
                failures.append(f"{where}: robot {created.group(1)!r} is not in the standings")
            for promised in PROMISE.findall(text):
                if promised not in printed:
                    failures.append(f"{where} should print {promised!r}; it printed {printed!r}")
        if run.status != 0:
            failures.append(f"the arena exited with status {run.status}")

    if failures:
        print(run.output)
        print("\n".join(failures))
        return 1
    print(f"{len(examples)} runnable example(s) of the guide ran as robots")
    return 0


if __name__ == "__main__":
    sys.exit(main())
