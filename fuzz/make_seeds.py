#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

Each seed is a well-formed input (and a few near misses) in the layout its
target reads, so that fuzzing starts from the protocol instead of having to
find it. Run it again after changing a target's input layout.
"""
import hashlib
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def i32(v):
    return b"\x01" + struct.pack("<i", v)


def f64(v):
    return b"\x02" + struct.pack("<d", v)


def text(s):
    b = s.encode() if isinstance(s, str) else s
    return b"\x03" + struct.pack("<I", len(b)) + b


def frame(payload):
    return struct.pack("<I", len(payload)) + payload


def request(code, payload=b""):
    return struct.pack("<iI", code, len(payload)) + payload


def handshake(name, kind):
    n = name.encode()
    return b"ZKRQ" + struct.pack("<II", 1, len(n)) + n + struct.pack("<i", kind)


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        os.remove(os.path.join(folder, old))
    for seed in seeds:
        name = hashlib.sha1(seed).hexdigest()[:16]
        with open(os.path.join(folder, name), "wb") as out:
            out.write(seed)


def robot_record(rid, x, y, o, name, owner):
    return i32(rid) + f64(x) + f64(y) + f64(o) + text(name) + text(owner)


def message_seeds():
    bodies = [
        (b"\x00\x01\x02", i32(7) + f64(1.5) + text("name")),
        (b"\x02\x02", text("") + text("x" * 40)),
        (b"\x00\x00\x00", i32(-1) + i32(2**31 - 1) + i32(0)),
        (b"\x01", f64(float("nan"))),
        (b"\x02", b"\x03\xff\xff\xff\xff"),  # a string longer than the message
        (b"\x00\x01", b"\x02" + b"\x00" * 8),  # a double where an integer is read
    ]
    return [bytes([len(k)]) + k + body for k, body in bodies]


def cuts(*lengths):
    # The cut encoding of packet_link.h: a byte below 224 cuts 1 + b % 16.
    return bytes([n - 1 for n in lengths])


def response_seeds():
    whole = frame(text("") + i32(2) + robot_record(3, 1, 2, 0.5, "a", "b") * 2)
    seeds = [
        b"\x00" + whole,
        bytes([3]) + cuts(2, 2, 5) + whole,  # the length field split in two
        b"\x00" + frame(b""),
        b"\x00" + frame(text("")) + frame(text("")),  # a trailing frame
        b"\x00" + struct.pack("<I", 0xFFFFFFFF) + b"abc",  # promises 4 GiB, stops
        bytes([1]) + cuts(1) + b"\x05\x00",  # ends inside the length field
    ]
    return seeds


def controller_seeds():
    robots = text("") + i32(2) + robot_record(1, 10, 20, 1.0, "scanner", "samples")
    robots += robot_record(2, 30, 40, 2.0, "", "")
    munitions = text("") + i32(2) + i32(5) + f64(1) + f64(2) + i32(6) + f64(3) + f64(4)
    killer = text("") + i32(4) + text("hunter") + text("samples")
    return [
        b"\x00" + robots,
        b"\x00" + text("") + i32(0x7FFFFFFF),  # a count the reply cannot hold
        b"\x00" + text("") + i32(-3),
        b"\x01" + munitions,
        b"\x02" + killer,
        b"\x02" + text("Robot destroyed"),
        b"\x03" + f64(1000) + f64(1000),
        b"\x04" + text("") + f64(1) + f64(2),
        b"\x05" + text("") + i32(9),
        b"\x00" + text("") + i32(1) + i32(1) + f64(0) + f64(0) + f64(0) + b"\x03\xff\xff\xff\x7f",
    ]


def encode_script(script):
    header = open(os.path.join(HERE, "..", "src", "host", "encoded_picture.h")).read()
    rows = re.findall(r'"([^"]*)\\n"', header)
    picture = "".join(row + "\n" for row in rows)
    out = ["#\n"]
    counter = 0
    for c in script.encode():
        for shift in (6, 4, 2, 0):
            while picture[counter % len(picture)] != "#":
                out.append(picture[counter % len(picture)])
                counter += 1
            out.append("oX@*"[(c >> shift) & 3])
            counter += 1
    return "".join(out).encode()


def decode_seeds():
    script = 'robot.connect("127.0.0.1", 9386);\nprint("hello");\n'
    return [encode_script(script), script.encode(), b"#\noX@*oX@*", b"#\n\x80\xffo"]


def arena_seeds():
    robot = handshake("Controller", 4)
    graphics = handshake("Graphics", 1)
    seeds = [
        b"\x00" + robot + request(1) + request(5, text("name")) + request(22),
        bytes([4]) + cuts(3, 5, 7, 16) + robot + request(29, i32(1) + i32(2) + i32(3)),
        b"\x00" + graphics + request(1, i32(1) + f64(1) + f64(2) + f64(3)),
        b"\x00" + handshake("Controller", 7),  # a kind neither port takes
        b"\x00" + b"ZKRQ" + struct.pack("<II", 1, 65) + b"n" * 65 + struct.pack("<i", 4),
        b"\x00" + b"ZKRX" + b"\x01\x00\x00\x00" * 3,
        b"\x00" + robot + struct.pack("<iI", 2, 0xFFFFFFFF),  # a negative length
        b"\x00" + robot + struct.pack("<iI", 4, 10) + b"abc",  # stops mid-frame
    ]
    return seeds


# The program layout of world_commands_fuzz.cpp.
OPEN_ROBOT, CLOSE_ROBOT, ROBOT, GRAPHICS, GRAPHICS_LINK, TICK = 0, 1, 2, 5, 6, 7


def values(*vals):
    out = bytes([len(vals)])
    for kind, v in vals:
        if kind == "i":
            out += b"\x00" + struct.pack("<i", v)
        elif kind == "d":
            out += b"\x02" + struct.pack("<H", int(v * 64))
        else:
            b = v.encode()
            out += b"\x03" + bytes([len(b)]) + b
    return out


def robot_cmd(link, code, *vals):
    return bytes([ROBOT, link, code - 1]) + values(*vals)


def world_program(robots):
    prog = bytes([1, 0, 20, 20])  # seed 1, time limit, a 200 x 200 field
    for i in range(robots):
        prog += bytes([OPEN_ROBOT])
    for i in range(robots):
        prog += robot_cmd(i, 2)
        prog += robot_cmd(i, 5, ("s", "bot%d" % i))
        prog += robot_cmd(i, 8, ("d", 40), ("d", 1))
        prog += robot_cmd(i, 9, ("d", 500), ("d", 3), ("d", 3))
        prog += robot_cmd(i, 10, ("d", 400))
        prog += robot_cmd(i, 11, ("d", 3), ("d", 3))
        prog += robot_cmd(i, 12, ("d", 10), ("d", 300), ("d", 0.5), ("d", 400))
        prog += robot_cmd(i, 14)
        prog += robot_cmd(i, 18, ("d", 100))
        prog += robot_cmd(i, 19, ("d", 1.5 * i))
    for step in range(6):
        prog += bytes([TICK, 50])
        for i in range(robots):
            prog += robot_cmd(i, 22) + robot_cmd(i, 23) + robot_cmd(i, 28) + robot_cmd(i, 16)
    prog += bytes([GRAPHICS_LINK, 0])
    prog += bytes([GRAPHICS, 0, 0]) + values(("i", 1), ("d", 5), ("d", 5), ("d", 2), ("i", 1),
                                             ("i", 255), ("i", 0), ("i", 0))
    prog += bytes([CLOSE_ROBOT, 0]) + robot_cmd(1, 31) + robot_cmd(1, 30)
    return prog


def world_seeds():
    return [world_program(1), world_program(3), world_program(6),
            bytes([2, 1, 100, 100, OPEN_ROBOT]) + robot_cmd(0, 4, ("s", "taunt")) +
            bytes([ROBOT, 0, 250]) + struct.pack("<i", -5) + values()]


# The program layout of snapshot_changes_fuzz.cpp: a seed byte, then ops.
(SNAP_DRAW, SNAP_REDRAW, SNAP_REMOVE, SNAP_FLOOD, SNAP_OPEN, SNAP_CLOSE, SNAP_ROBOT, SNAP_DROP,
 SNAP_TICK, SNAP_LOOK, SNAP_JOIN) = range(11)


def snapshot_seeds():
    draw = lambda link, kind, sid: bytes([SNAP_DRAW, link, kind, sid, 0, 50, 60, 10, 3, 0, 0, 0, 1])
    opened = bytes([7, SNAP_OPEN, SNAP_OPEN, SNAP_ROBOT, 1])
    return [
        opened + draw(0, 0, 3) + draw(1, 1, 4) + bytes([SNAP_LOOK, SNAP_JOIN]) +
        bytes([SNAP_REDRAW, 0, 0]) +
        bytes([SNAP_LOOK, SNAP_REMOVE, 0, 5, SNAP_LOOK, SNAP_CLOSE, 0, SNAP_LOOK, SNAP_JOIN]),
        opened + bytes([SNAP_LOOK, SNAP_FLOOD, 0, 3, 2, SNAP_LOOK, SNAP_FLOOD, 0, 2, 5, SNAP_TICK,
                        SNAP_DROP, 0, SNAP_LOOK]),
    ]


if __name__ == "__main__":
    write("message_fuzz", message_seeds())
    write("response_fuzz", response_seeds())
    write("controller_replies_fuzz", controller_seeds())
    write("decode_script_fuzz", decode_seeds())
    write("arena_framing_fuzz", arena_seeds())
    write("world_commands_fuzz", world_seeds())
    write("snapshot_changes_fuzz", snapshot_seeds())
