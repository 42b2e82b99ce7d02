"""Stream and recording sizes: the bytes a viewer page receives per second
during a 16-robot match, with and without permessage-deflate, and the bytes
a recording takes per match minute and per tournament match, plain and
gzip-compressed. Each figure is measured beside its plain counterpart in the
same run. Imported by bench/run; run alone as

  stream_size.py BUILD [--quick]

to print the figures as JSON."""
import base64
import gzip
import json
import os
import re
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time
import zlib

HOST = "127.0.0.1"
SAMPLES = ("scanner.js", "hunter.js", "evader.js")
ROBOTS = 16
SEEDS = (1, 2, 3)
TIME_LIMIT = 60.0
TARGET_RATIO = 8.0  # plain bytes over compressed bytes, at least


def crowd(root):
    """The three samples in turn, 16 robots."""
    return [os.path.join(root, "examples", SAMPLES[i % len(SAMPLES)]) for i in range(ROBOTS)]


class Page:
    """One viewer page on a raw socket: "plain", "permessage" (offers
    permessage-deflate, as any WebSocket client may) or "stream" (asks for
    the deflate stream, as the viewer page does). Counts every byte that
    arrives after the handshake's response, and the snapshots among the
    messages, decompressed."""

    def __init__(self, port, mode):
        self.sock = socket.create_connection((HOST, port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        target = "/stream?compress=deflate-raw" if mode == "stream" else "/stream"
        request = (f"GET {target} HTTP/1.1\r\nHost: {HOST}:{port}\r\n"
                   "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                   f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n")
        deflate = mode == "permessage"
        self.stream = mode == "stream"
        self.stream_inflater = zlib.decompressobj(-15)
        self.pending = b""
        if deflate:
            request += "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"
        self.sock.sendall((request + "\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the viewer closed the upgrade")
            head += chunk
        head, rest = head.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise RuntimeError(f"the viewer refused the stream: {head[:60]!r}")
        self.deflated = b"permessage-deflate" in head.lower()
        if deflate and not self.deflated:
            raise RuntimeError("the viewer did not take permessage-deflate")
        self.inflater = zlib.decompressobj(-15)
        self.buffer = bytearray(rest)
        self.bytes = len(rest)
        self.snapshots = 0
        self.first = self.last = None  # wall times of the first and last snapshot
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def take(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise ConnectionError("closed")
            self.bytes += len(chunk)
            self.buffer += chunk
        out = bytes(self.buffer[:count])
        del self.buffer[:count]
        return out

    def message(self):
        parts, compressed = [], False
        while True:
            b0, b1 = self.take(2)
            length = b1 & 0x7F
            if length == 126:
                length = struct.unpack(">H", self.take(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self.take(8))[0]
            payload = self.take(length)
            opcode = b0 & 0x0F
            if opcode == 8:
                return None
            if opcode in (9, 10):
                if opcode == 9:  # a page answers pings, masked with a zero key
                    self.sock.sendall(bytes([0x8A, 0x80 | len(payload)]) + b"\0\0\0\0" + payload)
                continue
            if opcode != 0:
                compressed = bool(b0 & 0x40)
            parts.append(payload)
            if b0 & 0x80:
                data = b"".join(parts)
                if compressed:
                    data = self.inflater.decompress(data + b"\0\0\xff\xff")
                return data

    def read(self):
        try:
            while True:
                data = self.message()
                if data is None:
                    return
                if self.stream:
                    self.pending += self.stream_inflater.decompress(data)
                    *messages, self.pending = self.pending.split(b"\n")
                else:
                    messages = [data]
                for data in messages:
                    self.count(data)
        except (OSError, ConnectionError):
            return

    def count(self, data):
        if b'"type":"snapshot"' in data:
            self.snapshots += 1
            self.last = time.monotonic()
            if self.first is None:
                self.first = self.last

    def close(self):
        self.sock.close()


def stream(build, root, quick):
    """A real-time 16-robot match with two pages on it at once, one plain and
    one compressed: the bytes each received per second over the same
    stretch."""
    seconds = 8 if quick else 20
    command = [os.path.join(build, "arena"), "--robot-port", "0", "--graphics-port", "0",
               "--seed", "1", "--time-limit", str(seconds), "--http", "0", "--match",
               *crowd(root)]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    pages = []
    try:
        port = None
        for line in process.stdout:
            found = re.search(r"arena: viewer at http://[^:]+:(\d+)/", line)
            if found:
                port = int(found.group(1))
                break
        if port is None:
            raise RuntimeError("the arena printed no viewer address")
        pages = [Page(port, mode) for mode in ("plain", "stream", "permessage")]
        process.stdout.read()
        process.wait(timeout=seconds * 3 + 60)
        for page in pages:
            page.thread.join(timeout=10)
    finally:
        for page in pages:
            page.close()
        if process.poll() is None:
            process.kill()
            process.wait()
    if any(not page.snapshots for page in pages) or pages[0].last == pages[0].first:
        raise RuntimeError("a page got no snapshots")
    wall = pages[0].last - pages[0].first
    figures = {"seconds": wall}
    for name, page in zip(("plain", "stream", "permessage"), pages):
        figures[f"{name}_bytes_per_s"] = page.bytes / wall
        figures[f"{name}_snapshots"] = page.snapshots
        figures[f"{name}_bytes_per_snapshot"] = page.bytes / page.snapshots
    return figures


def record_match(build, root, seed, path, time_limit=TIME_LIMIT):
    """One lockstep 16-robot match recorded to `path`: its virtual and wall
    seconds."""
    command = [os.path.join(build, "arena"), "--robot-port", "0", "--graphics-port", "0",
               "--seed", str(seed), "--time-limit", str(time_limit), "--lockstep",
               "--record", path, "--match", *crowd(root)]
    started = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True, timeout=600)
    wall = time.monotonic() - started
    over = re.search(r"arena: match over at ([\d.]+) s", result.stdout)
    if result.returncode != 0 or not over:
        raise RuntimeError(f"arena failed ({result.returncode}): {result.stdout[-300:]}")
    return float(over.group(1)), wall


def recording(build, root, work, quick):
    """The same lockstep matches recorded plain and compressed: bytes per
    match minute of each, the compressed one checked to hold the plain one's
    bytes, and the wall time of each way."""
    seeds = SEEDS[:1] if quick else SEEDS
    plain_rates, gzip_rates, plain_walls, gzip_walls = [], [], [], []
    for seed in seeds:
        plain = os.path.join(work, f"record-{seed}.jsonl")
        packed = plain + ".gz"
        virtual, wall = record_match(build, root, seed, plain)
        plain_walls.append(wall)
        virtual_gz, wall = record_match(build, root, seed, packed)
        gzip_walls.append(wall)
        with open(plain, "rb") as f, gzip.open(packed, "rb") as g:
            if virtual_gz != virtual or f.read() != g.read():
                raise RuntimeError(f"seed {seed}: the compressed recording differs from the plain one")
        plain_rates.append(os.path.getsize(plain) / virtual * 60)
        gzip_rates.append(os.path.getsize(packed) / virtual * 60)
        os.remove(plain)
        os.remove(packed)
    return {
        "plain_bytes_per_minute": statistics.median(plain_rates),
        "gzip_bytes_per_minute": statistics.median(gzip_rates),
        "plain_wall_s": statistics.median(plain_walls),
        "gzip_wall_s": statistics.median(gzip_walls),
        "seeds": list(seeds),
    }


def tournament(build, root, work, quick):
    """A melee tournament of the three samples: the mean compressed recording
    per match, beside the same recordings decompressed (what the plain path
    writes)."""
    matches = 4 if quick else 16
    out = os.path.join(work, "size-tournament")
    subprocess.run([os.path.join(build, "arena"), "--tournament",
                    *[os.path.join(root, "examples", s) for s in SAMPLES],
                    "--format", "melee", "--matches", str(matches), "--time-limit", "60",
                    "--seed", "1", "--out", out], capture_output=True, check=True, timeout=900)
    folder = os.path.join(out, "matches")
    packed, plain = [], []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.endswith(".jsonl.gz"):
            packed.append(os.path.getsize(path))
            with gzip.open(path, "rb") as g:
                plain.append(len(g.read()))
        elif name.endswith(".jsonl"):
            plain.append(os.path.getsize(path))
            packed.append(os.path.getsize(path))
    if len(plain) != matches:
        raise RuntimeError(f"{len(plain)} recordings for {matches} matches")
    return {"matches": matches, "plain_bytes": statistics.mean(plain),
            "gzip_bytes": statistics.mean(packed)}


def measure(bench, root, log):
    """The rows of item 10 in bench/run."""
    log(f"10. stream and recording size: {ROBOTS}-robot match, two viewer pages at once")
    s = stream(bench.build, root, bench.quick)
    ratio = s["plain_bytes_per_s"] / s["stream_bytes_per_s"]
    bench.row("10 size", f"bytes per second to one viewer page, {ROBOTS}-robot match "
              "(the page's deflate stream)", f"{s['stream_bytes_per_s'] / 1000:.1f} kB/s",
              f"plain stream on the same match {s['plain_bytes_per_s'] / 1000:.1f} kB/s "
              f"({ratio:.1f}× smaller; {s['plain_snapshots'] / s['seconds']:.0f} snapshots/s)",
              f"≤ 1/{TARGET_RATIO:.0f} of plain", verdict(ratio >= TARGET_RATIO))
    bench.row("10 size", "the same to a client offering permessage-deflate",
              f"{s['permessage_bytes_per_s'] / 1000:.1f} kB/s",
              f"{s['plain_bytes_per_s'] / s['permessage_bytes_per_s']:.1f}× smaller than plain "
              "(each message deflated afresh)")
    log(f"10. recording size: {ROBOTS}-robot lockstep matches, plain and compressed")
    r = recording(bench.build, root, bench.work, bench.quick)
    ratio = r["plain_bytes_per_minute"] / r["gzip_bytes_per_minute"]
    bench.row("10 size", f"recording per match minute, {ROBOTS} robots (.jsonl.gz)",
              f"{r['gzip_bytes_per_minute'] / 1e6:.2f} MB",
              f"plain .jsonl {r['plain_bytes_per_minute'] / 1e6:.2f} MB ({ratio:.1f}× smaller, "
              "the same bytes decompressed)",
              f"≤ 1/{TARGET_RATIO:.0f} of plain", verdict(ratio >= TARGET_RATIO))
    log("10. recording size: a melee tournament of the samples")
    t = tournament(bench.build, root, bench.work, bench.quick)
    ratio = t["plain_bytes"] / t["gzip_bytes"]
    bench.row("10 size", f"recording per tournament match, melee of the samples, "
              f"{t['matches']} matches", f"{t['gzip_bytes'] / 1e6:.3f} MB",
              f"the same decompressed {t['plain_bytes'] / 1e6:.3f} MB ({ratio:.1f}× smaller)",
              f"≤ 1/{TARGET_RATIO:.0f} of plain", verdict(ratio >= TARGET_RATIO))


def verdict(met):
    return "yes" if met else "**no**"


if __name__ == "__main__":
    import tempfile
    build = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with tempfile.TemporaryDirectory() as work:
        figures = {"stream": stream(build, root, quick)}
        if "--stream" not in sys.argv:
            figures["recording"] = recording(build, root, work, quick)
            figures["tournament"] = tournament(build, root, work, quick)
    print(json.dumps(figures))
