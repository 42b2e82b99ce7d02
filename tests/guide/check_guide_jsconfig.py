#!/usr/bin/env python3
"""The guide's jsconfig.json, used as its instructions say in a folder of
robots that also holds an encoded script: the type check passes on a good
robot (the encoded file, a picture, is left out) and still catches a
mistake in a plain one.

Usage: check_guide_jsconfig.py NODE TSC ROBOT GUIDE.md TYPES_D_TS"""

import json
import os
import re
import subprocess
import sys
import tempfile

GOOD = 'connectToArena();\nrobot.createRobot("mine", "me", 1, 2, 3);\nrobot.enterSimulation();\n'
BAD = 'robot.createRobot("mine", "me");\n'  # two arguments short


def main():
    node, tsc, robot, guide, declarations = sys.argv[1:6]
    with open(guide, encoding="utf-8") as f:
        blocks = re.findall(r"^```json\n(.*?)^```$", f.read(), re.S | re.M)
    configs = [b for b in blocks if '"include"' in b and "robot.d.ts" in b]
    if len(configs) != 1:
        print(f"expected one jsconfig.json in the guide, found {len(configs)}")
        return 1
    config = json.loads(configs[0])
    config["include"] = [declarations if p.endswith("types/robot.d.ts") else p
                         for p in config["include"]]
    librobot = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(declarations))),
                            "lib", "librobot.js")
    config["include"].append(librobot)  # as the guide suggests, for connectToArena

    failures = []
    with tempfile.TemporaryDirectory(prefix="my-robots-") as folder:
        with open(os.path.join(folder, "jsconfig.json"), "w") as f:
            json.dump(config, f)
        with open(os.path.join(folder, "mine.js"), "w") as f:
            f.write(GOOD)
        encoded = subprocess.run([robot, "encode", "mine.js"], cwd=folder, stdout=subprocess.PIPE,
                                 text=True, check=True).stdout
        with open(os.path.join(folder, "mine.enc.js"), "w") as f:
            f.write(encoded)
        check = [node, tsc, "-p", os.path.join(folder, "jsconfig.json")]
        done = subprocess.run(check, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            failures.append(f"a good robot beside its encoded form fails the check:\n{done.stdout[:3000]}")

        with open(os.path.join(folder, "broken.js"), "w") as f:
            f.write(BAD)
        done = subprocess.run(check, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode == 0 or "broken.js" not in done.stdout or "mine.enc.js" in done.stdout:
            failures.append(f"the check should flag broken.js alone:\n{done.stdout[:3000]}")

    if failures:
        print("\n".join(failures))
        return 1
    print("the guide's jsconfig.json checks plain scripts and leaves encoded ones out")
    return 0


if __name__ == "__main__":
    sys.exit(main())
