#!/usr/bin/env python3
"""scripts/install-deps is quiet: one line per step, the package manager's
whole output in the log file only, and that output shown when a step fails.
The package tools are stand-ins on PATH that report every package missing
and talk a lot, so nothing is installed and no lock is taken.

Usage: check_install_deps.py SCRIPT"""

import os
import re
import stat
import subprocess
import sys
import tempfile

FAKE_DPKG_QUERY = "#!/bin/sh\nexit 1\n"  # no package is installed
# apt-get: 300 lines for each call; "install" fails when APT_FAILS is set.
FAKE_APT_GET = """#!/bin/sh
i=0
while [ $i -lt 300 ]; do echo "apt-get $1 chatter line $i"; i=$((i + 1)); done
if [ "$1" = install ] && [ -n "$APT_FAILS" ]; then echo "E: Unable to locate package"; exit 100; fi
exit 0
"""


def run_script(script, folder, apt_fails):
    bin_dir = os.path.join(folder, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    # npm too, should a fresh checkout lack the npm tools: nothing is fetched.
    for name, text in (("dpkg-query", FAKE_DPKG_QUERY), ("apt-get", FAKE_APT_GET),
                       ("npm", "#!/bin/sh\necho npm chatter\n"), ("sudo", '#!/bin/sh\nexec "$@"\n')):
        path = os.path.join(bin_dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, os.stat(path).st_mode | stat.S_IEXEC)
    log = os.path.join(folder, "install-deps.log")
    env = {**os.environ, "PATH": bin_dir + os.pathsep + os.environ["PATH"], "INSTALL_DEPS_LOG": log}
    env.pop("APT_FAILS", None)
    if apt_fails:
        env["APT_FAILS"] = "1"
    done = subprocess.run([script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=env, timeout=120)
    if not os.path.exists(log):
        return done, ""
    with open(log) as f:
        return done, f.read()


def main():
    script = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="install-deps-") as folder:
        done, log = run_script(script, os.path.join(folder, "works"), apt_fails=False)
        # The npm steps run only where their tools are missing.
        lines = [l for l in done.stdout.splitlines()
                 if not re.fullmatch(r"install-deps: installing (the TypeScript|playwright).*", l)]
        expected = [r"install-deps: missing: build-essential .*help2man dpkg-dev.*",
                    r"install-deps: updating the package lists",
                    r"install-deps: installing \d+ packages",
                    r"install-deps: done \(details in .*install-deps\.log\)"]
        if done.returncode != 0 or len(lines) != len(expected) or not all(
                re.fullmatch(e, l) for e, l in zip(expected, lines)) or done.stderr:
            failures.append(f"a good run printed:\n{done.stdout}{done.stderr}(status {done.returncode})")
        if log.count("chatter line") != 600:
            failures.append("the log does not hold both calls' whole output")

        done, log = run_script(script, os.path.join(folder, "fails"), apt_fails=True)
        if done.returncode == 0:
            failures.append("a failed install passed for success")
        last = done.stdout.splitlines()[-1:] or [""]
        if "chatter" in done.stdout or not re.fullmatch(r"install-deps: installing \d+ packages", last[0]):
            failures.append(f"a failed run's own lines:\n{done.stdout}")
        # The failing step's output, all of it, and nothing of the step before.
        if ("apt-get install chatter line 299" not in done.stderr or
                "E: Unable to locate package" not in done.stderr or
                "apt-get update chatter" in done.stderr):
            failures.append(f"a failed run shows on stderr:\n{done.stderr[:2000]}")

    if failures:
        print("\n\n".join(failures))
        return 1
    print("install-deps: one line per step, the rest in the log, shown on failure")
    return 0


if __name__ == "__main__":
    sys.exit(main())
