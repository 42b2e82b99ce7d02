#!/usr/bin/env python3
"""Reads the #include lines under src/ and fails when a file includes a header
of a floor above its own, or of a folder beside it that it may not see.

The floors, lowest first:
  client: link wire <- foundation <- host, classes (and the link) <- robot, graphics <- app
  arena:  link wire <- world <- server, match, viewer <- tournament <- arena app
  ladder: arena match, viewer, tournament <- ladder
The link's socket-free headers ("link wire") and src/install (where an
installed copy keeps its files) are the floors both towers share; the link's
client side (sockets, Controller_t, Graphics_t) is the client's alone, so the
arena's world never sees a socket.

Usage: check_include_floors.py SRC_DIR     checks the tree, lists every fault
       check_include_floors.py --self-test shows that a planted fault fails
"""
import os
import re
import sys
import tempfile

# Headers of src/link with no socket and no engine: the protocol's numbers,
# the message format, the framing and the shared record layouts. A new
# socket-free link header is added here so that the arena may include it.
WIRE = {
    "link/command_table.h",
    "link/frame_codec.h",
    "link/match_commands.h",
    "link/message.h",
    "link/protocol.h",
    "link/record_codec.h",
    "link/sensed_records.h",
    "link/shape_codec.h",
}

CLIENT_BELOW_APP = ["foundation", "host", "classes", "robot", "graphics", "link", "wire"]

# Which other folders the files of each folder may include (besides SHARED).
MAY_INCLUDE = {
    "install": [],
    "common": [],
    "postgres": [],
    "wire": [],
    "link": ["wire"],
    "foundation": [],
    "host": ["foundation", "link", "wire"],
    "classes": ["foundation"],
    "robot": ["foundation", "host", "classes", "link", "wire"],
    "graphics": ["foundation", "host", "classes", "link", "wire"],
    "app": CLIENT_BELOW_APP,
    "arena/world": ["wire"],
    "arena/server": ["arena/world", "wire"],
    "arena/match": ["arena/world", "wire"],
    "arena/viewer": ["arena/world", "wire"],
    # The tournament serves its report on the viewer's HTTP server.
    "arena/tournament": ["arena/match", "arena/viewer", "arena/world", "wire"],
    "arena/app": ["arena/server", "arena/match", "arena/viewer", "arena/tournament", "arena/world",
                  "wire"],
    # The ladder service stands on the arena's match and tournament code
    # (and serves the viewer's files), its PostgreSQL storage on the client
    # layer.
    "ladder": ["arena/tournament", "arena/match", "arena/viewer", "arena/world", "wire",
               "postgres"],
}

# The bottom floors that every folder may include.
SHARED = ["install", "common", "wire"]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    """The floor folder of a path relative to src/ ("robot/x.h", "arena/world/y.cpp")."""
    if path in WIRE:
        return "wire"
    parts = path.split("/")
    if parts[0] == "arena" and len(parts) > 2:
        return "arena/" + parts[1]
    return parts[0] if len(parts) > 1 else None


def faults(src):
    found = []
    for directory, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            full = os.path.join(directory, name)
            relative = os.path.relpath(full, src).replace(os.sep, "/")
            own = folder_of(relative)
            if own not in MAY_INCLUDE:
                found.append(f"{relative}: folder {own!r} is on no floor (add it to MAY_INCLUDE)")
                continue
            with open(full, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = folder_of(match.group(1))
                    # A bare name is a file of the same folder or a generated one.
                    if target is None or target == own or target in MAY_INCLUDE[own]:
                        continue
                    if target in SHARED and own not in SHARED:
                        continue
                    found.append(f"{relative}:{number}: {own} may not include "
                                 f"\"{match.group(1)}\" ({target})")
    return found


def self_test():
    """A tree with one upward include must fail, the same tree without it pass."""
    with tempfile.TemporaryDirectory() as root:
        def write(path, text):
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as out:
                out.write(text)
        write("host/engine.h", '#include "foundation/conversions.h"\n#include "link/message.h"\n')
        write("foundation/conversions.h", "#include <jsapi.h>\n")
        write("link/message.h", "#pragma once\n")
        write("arena/world/world.h", '#include "link/message.h"\n')
        if faults(root):
            print("self-test: a sound tree was refused:", faults(root))
            return 1
        write("foundation/native_guard.h", '#include "host/engine.h"\n')
        write("arena/world/shapes.h", '#include "link/comms_client.h"\n')
        got = faults(root)
        if len(got) != 2:
            print("self-test: the planted upward includes were not both found:", got)
            return 1
    print("self-test: planted faults found")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    found = faults(sys.argv[1])
    for fault in found:
        print(fault)
    if found:
        print(f"{len(found)} include(s) against the floors")
        return 1
    print("includes point down the floors")
    return 0


if __name__ == "__main__":
    sys.exit(main())
