"""What an installed copy of the tools must do from a folder that has
nothing to do with the source tree: run a short match of the installed
samples, serve the installed viewer page, and run a lone script whose folder
holds only that script (the installed librobot.js then serves). Shared by the
install test and the package test."""

import os
import re
import subprocess
import sys
import tempfile
import threading
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from arena_match import run_match  # noqa: E402

# Appended to the installed files, so a run shows that it used those and not
# the source tree's (which is still on this machine).
LIBRARY_MARK = "var INSTALLED_LIBRARY_MARK = 'installed librobot.js';\n"
PAGE_MARK = "<!-- installed viewer page -->\n"


def mark_installed_files(data_dir):
    with open(os.path.join(data_dir, "lib", "librobot.js"), "a", encoding="utf-8") as f:
        f.write(LIBRARY_MARK)
    with open(os.path.join(data_dir, "web", "index.html"), "a", encoding="utf-8") as f:
        f.write(PAGE_MARK)


def check_match(bin_dir, data_dir, failures):
    """Every installed sample in one short match, as `arena --match
    .../examples/*.js` runs it."""
    examples = os.path.join(data_dir, "examples")
    scripts = sorted(os.path.join(examples, n) for n in os.listdir(examples) if n.endswith(".js"))
    with tempfile.TemporaryDirectory(prefix="elsewhere-") as elsewhere:
        run = run_match(os.path.join(bin_dir, "arena"), scripts, ["--time-limit", "2"], cwd=elsewhere)
    failures.expect(run.status == 0, f"installed match: arena status {run.status}")
    for name, line in (("hunter", "hunter: hunting with"), ("evader", "evader: running with"),
                       ("scanner", "scanner: in the field with")):
        failures.expect(run.standing(name) is not None, f"installed match: {name} not in the standings")
        failures.expect(any(l.startswith(line) for l in run.client_lines(name)),
                        f"installed match: {name} did not print {line!r}")
    if failures:
        print(run.output)


LONE_SCRIPT = """\
var ARENA_ROBOT_PORT = {robot_port};
var ARENA_GRAPHICS_PORT = {graphics_port};
print(typeof INSTALLED_LIBRARY_MARK === "string" ? INSTALLED_LIBRARY_MARK : "no installed library");
connectToArena();
robot.createRobot("lone", "tests", 10, 200, 10);
robot.enterSimulation();
print("lone robot at " + lib.normaliseAngle(-Math.PI).toFixed(3));
setTimeout(function () {{ quit(); }}, 200);
"""


def check_lone_script(bin_dir, failures):
    """The installed arena alone on free ports with its viewer, and the
    installed client on a script in a folder that holds only that script."""
    with tempfile.TemporaryDirectory(prefix="elsewhere-") as elsewhere, \
            tempfile.TemporaryDirectory(prefix="only-my-js-") as lone_dir:
        arena = subprocess.Popen(
            [os.path.join(bin_dir, "arena"), "--robot-port", "0", "--graphics-port", "0",
             "--http", "0", "--time-limit", "1", "--exit-when-over"],
            cwd=elsewhere, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            errors="replace")
        log = []
        ports = page_url = None
        # An arena that never gets a robot would run on: the test ends it.
        watchdog = threading.Timer(90, arena.kill)
        watchdog.start()
        try:
            for line in arena.stdout:
                log.append(line)
                found = re.search(r"robot port (\d+), graphics port (\d+)", line)
                if found:
                    ports = found.groups()
                url = re.search(r"(http://127\.0\.0\.1:\d+/)", line)
                if url:
                    page_url = url.group(1)
                if ports and page_url:
                    break
            failures.expect(ports and page_url, "the arena printed no ports or viewer address")
            if ports and page_url:
                # Straight to the arena, whatever proxy the environment names.
                opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
                page = opener.open(page_url, timeout=10).read().decode("utf-8", "replace")
                failures.expect(PAGE_MARK.strip() in page, "the viewer page is not the installed one")

                with open(os.path.join(lone_dir, "my.js"), "w", encoding="utf-8") as f:
                    f.write(LONE_SCRIPT.format(robot_port=ports[0], graphics_port=ports[1]))
                client = subprocess.run([os.path.join(bin_dir, "robot"), "my.js"], cwd=lone_dir,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        errors="replace", timeout=60)
                lines = client.stdout.splitlines()
                failures.expect(client.returncode == 0, f"lone script: status {client.returncode}")
                failures.expect(lines[:2] == ["installed librobot.js", "lone robot at 3.142"],
                                f"lone script printed {lines}")
                failures.expect(os.listdir(lone_dir) == ["my.js"], "the client left files behind")
            # The rest of the log, to the end of the arena's run.
            drain = threading.Thread(target=lambda: log.extend(arena.stdout))
            drain.start()
            arena.wait(timeout=60)
            drain.join(timeout=10)
        finally:
            watchdog.cancel()
            if arena.poll() is None:
                arena.kill()
                arena.wait()
        text = "".join(log)
        failures.expect(re.search(r"^\s+1\s+lone\s", text, re.M), "the lone robot is not in the standings")
        failures.expect(arena.returncode == 0, f"lone arena: status {arena.returncode}")
        if failures:
            print(text)


# (what the working directory holds beside the script, the first lines the
# installed client prints, its exit status): a librobot.js there always wins,
# even a broken one, whose error is then the one reported.
LIBRARY_CHOICES = [
    ({}, ["installed librobot.js"], 0),
    ({"librobot.js": "print('local librobot.js');\n"}, ["local librobot.js", "no installed library"], 0),
    ({"librobot.js": "this is not a script\n"}, [None, "Compile error in library script librobot.js"], 1),
]
CHOICE_SCRIPT = ("print(typeof INSTALLED_LIBRARY_MARK === 'string' ? INSTALLED_LIBRARY_MARK"
                 " : 'no installed library');\nquit();\n")


def check_library_choice(bin_dir, failures):
    for files, expected, status in LIBRARY_CHOICES:
        with tempfile.TemporaryDirectory(prefix="library-choice-") as folder:
            for name, text in {**files, "my.js": CHOICE_SCRIPT}.items():
                with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                    f.write(text)
            run = subprocess.run([os.path.join(bin_dir, "robot"), "my.js"], cwd=folder,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 errors="replace", timeout=60)
            lines = run.stdout.splitlines()[:len(expected)]
            matches = len(lines) == len(expected) and all(
                e is None or e == l for e, l in zip(expected, lines))
            failures.expect(matches and run.returncode == status,
                            f"with {sorted(files)} beside my.js: printed {run.stdout!r}, "
                            f"status {run.returncode}; expected {expected}, status {status}")


def check_installed_tools(bin_dir, data_dir, failures):
    check_match(bin_dir, data_dir, failures)
    check_lone_script(bin_dir, failures)
    check_library_choice(bin_dir, failures)


class Failures(list):
    def expect(self, condition, message):
        if not condition:
            self.append(message)
