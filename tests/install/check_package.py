#!/usr/bin/env python3
"""The Debian package: built by cpack into a scratch folder, its metadata
(name, version, the runtime libraries it depends on) and contents checked,
then unpacked into a throwaway folder and run from there. When the test runs
as root and the package is not installed already, it is also installed for
real with `apt-get install ./FILE.deb`, checked from /usr, and removed again
(`apt-get remove --purge`) whatever happened; otherwise that part is skipped
and said so. apt runs under /tmp/apt.lock, which every user of apt on this
machine takes.

Usage: check_package.py BUILD_DIR VERSION"""

import contextlib
import fcntl
import glob
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installed_tools import Failures, check_installed_tools, mark_installed_files  # noqa: E402

PACKAGE = "robot-combat"
DATA = "usr/share/robot-combat"
EXPECTED_CONTENTS = [
    "usr/bin/robot", "usr/bin/arena",
    f"{DATA}/lib/librobot.js", f"{DATA}/web/index.html", f"{DATA}/web/viewer.js",
    f"{DATA}/examples/scanner.js", f"{DATA}/examples/hunter.js", f"{DATA}/examples/evader.js",
    f"{DATA}/examples/jsconfig.json", f"{DATA}/types/robot.d.ts", f"{DATA}/docs/scripting.md",
    f"{DATA}/docs/match-link.md", f"{DATA}/README.md", "usr/share/doc/robot-combat/copyright",
    "usr/share/man/man1/robot.1.gz", "usr/share/man/man1/arena.1.gz",
]
# Libraries the binaries link, as dpkg-shlibdeps names their packages.
EXPECTED_DEPENDS = ["libmozjs-102-0", "libc6", "libstdc++6", "libgcc-s1"]


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace", **kwargs)


@contextlib.contextmanager
def apt_lock():
    with open("/tmp/apt.lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def installed():
    status = run(["dpkg-query", "-W", "-f=${Status}", PACKAGE]).stdout
    return "install ok installed" in status


def check_metadata(deb, version, failures):
    fields = {}
    for line in run(["dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends",
                     "Maintainer", "Description"]).stdout.splitlines():
        if ":" in line and not line.startswith(" "):
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    failures.expect(fields.get("Package") == PACKAGE, f"package name: {fields}")
    failures.expect(fields.get("Version") == version, f"version: {fields.get('Version')}")
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    failures.expect(fields.get("Architecture") == arch, f"architecture: {fields.get('Architecture')}")
    failures.expect(fields.get("Maintainer"), "no maintainer")
    failures.expect(fields.get("Description"), "no description")
    depends = [d.strip().split(" ")[0] for d in fields.get("Depends", "").split(",")]
    for needed in EXPECTED_DEPENDS:
        failures.expect(needed in depends, f"Depends lacks {needed}: {fields.get('Depends')}")


def check_contents(deb, failures):
    listing = run(["dpkg-deb", "-c", deb]).stdout.splitlines()
    paths = {line.split()[-1].lstrip("./").rstrip("/") for line in listing if line.strip()}
    for path in EXPECTED_CONTENTS:
        failures.expect(path in paths, f"the package lacks {path}")
    outside = sorted(p for p in paths if p and not (p == "usr" or p.startswith("usr/")))
    failures.expect(not outside, f"files outside /usr: {outside}")


def check_real_install(deb, failures):
    if os.geteuid() != 0:
        print("not root: the real install is skipped")
        return
    if installed():
        print(f"{PACKAGE} is installed already: the real install is skipped, it is left alone")
        return
    try:
        with apt_lock():
            done = run(["apt-get", "install", "-y", "--no-install-recommends",
                        "-o", "DPkg::Lock::Timeout=300", os.path.abspath(deb)],
                       env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
        failures.expect(done.returncode == 0, f"apt-get install failed:\n{done.stdout}")
        if done.returncode != 0:
            return
        failures.expect(run(["man", "-w", "arena"]).stdout.strip() == "/usr/share/man/man1/arena.1.gz",
                        "man does not find the arena's page")
        mark_installed_files("/" + DATA)
        check_installed_tools("/usr/bin", "/" + DATA, failures)
    finally:
        with apt_lock():
            removed = run(["apt-get", "remove", "--purge", "-y", "-o", "DPkg::Lock::Timeout=300",
                           PACKAGE], env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
        failures.expect(removed.returncode == 0 and not installed() and
                        not os.path.exists("/usr/bin/arena") and not os.path.exists("/" + DATA),
                        f"the package was not removed cleanly:\n{removed.stdout}")
    print("installed with apt-get, run from /usr, removed")


def main():
    build_dir, version = sys.argv[1], sys.argv[2]
    failures = Failures()
    with tempfile.TemporaryDirectory(prefix="package-test-") as scratch:
        built = run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
                     "-B", scratch])
        debs = glob.glob(os.path.join(scratch, "*.deb"))
        if built.returncode != 0 or len(debs) != 1:
            print(built.stdout)
            print("cpack made no single package")
            return 1
        deb = debs[0]
        failures.expect(os.path.basename(deb) ==
                        f"{PACKAGE}_{version}_{run(['dpkg', '--print-architecture']).stdout.strip()}.deb",
                        f"package file name: {os.path.basename(deb)}")
        check_metadata(deb, version, failures)
        check_contents(deb, failures)

        root = os.path.join(scratch, "unpacked")
        failures.expect(run(["dpkg-deb", "-x", deb, root]).returncode == 0, "dpkg-deb -x failed")
        mark_installed_files(os.path.join(root, DATA))
        check_installed_tools(os.path.join(root, "usr", "bin"), os.path.join(root, DATA), failures)
        shutil.rmtree(root)

        check_real_install(deb, failures)

    if failures:
        print("\n".join(failures))
        return 1
    print("package built, checked, unpacked and run")
    return 0


if __name__ == "__main__":
    sys.exit(main())
