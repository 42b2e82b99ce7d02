#!/usr/bin/env python3
"""`cmake --install` into a temporary prefix: the conventional layout, then
the installed tools moved elsewhere (nothing may depend on the prefix) and run
from unrelated folders: a short match of the installed samples, the installed
viewer page, a lone script beside which there is no librobot.js, and a
librobot.js in the working directory winning over the installed one.

Usage: check_install.py BUILD_DIR"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installed_tools import Failures, check_installed_tools, mark_installed_files  # noqa: E402

DATA = "share/robot-combat"
EXPECTED_FILES = [
    "bin/robot", "bin/arena", "bin/ladder",
    f"{DATA}/lib/librobot.js",
    f"{DATA}/web/index.html", f"{DATA}/web/viewer.js", f"{DATA}/web/viewer.css",
    f"{DATA}/examples/scanner.js", f"{DATA}/examples/hunter.js", f"{DATA}/examples/evader.js",
    f"{DATA}/docs/hello_timers.js", f"{DATA}/examples/jsconfig.json",
    f"{DATA}/types/robot.d.ts",
    f"{DATA}/docs/scripting.md", f"{DATA}/docs/match-link.md", f"{DATA}/docs/box.md",
    f"{DATA}/README.md", "share/doc/robot-combat/copyright",
    "share/man/man1/robot.1.gz", "share/man/man1/arena.1.gz", "share/man/man1/ladder.1.gz",
    f"{DATA}/docs/ladder.md",
]


# A link in a Markdown document to a file beside it: [text](path) or
# [text](path#anchor), not to a web address or an anchor of its own.
LINK = re.compile(r"\]\(([^)#:\s]+)(#[^)]*)?\)")


def check_document_links(data, failures):
    """Every installed document's links to other files reach installed files."""
    for folder, _, names in os.walk(data):
        for name in names:
            if not name.endswith(".md"):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                for target, _ in LINK.findall(f.read()):
                    reached = os.path.normpath(os.path.join(folder, target))
                    failures.expect(os.path.exists(reached),
                                    f"{os.path.relpath(path, data)} links to {target}, "
                                    "which is not installed")


def main():
    build_dir = sys.argv[1]
    failures = Failures()
    with tempfile.TemporaryDirectory(prefix="install-test-") as scratch:
        # A space in the prefix catches a path that is split or pasted into a command line.
        prefix = os.path.join(scratch, "first prefix")
        done = subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            print(done.stdout)
            return 1
        for path in EXPECTED_FILES:
            failures.expect(os.path.isfile(os.path.join(prefix, path)), f"not installed: {path}")
        check_document_links(os.path.join(prefix, DATA), failures)
        for program in ("bin/robot", "bin/arena"):
            failures.expect(os.access(os.path.join(prefix, program), os.X_OK), f"not executable: {program}")

        moved = os.path.join(scratch, "moved", "usr")
        os.makedirs(os.path.dirname(moved))
        os.rename(prefix, moved)
        mark_installed_files(os.path.join(moved, DATA))
        check_installed_tools(os.path.join(moved, "bin"), os.path.join(moved, DATA), failures)

    if failures:
        print("\n".join(failures))
        return 1
    print("installed, moved and run from elsewhere")
    return 0


if __name__ == "__main__":
    sys.exit(main())
