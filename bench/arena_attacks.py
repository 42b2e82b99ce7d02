#!/usr/bin/env python3
"""Attacks on a running arena, each at full size, for the hardening figures
of BENCHMARKS.md and for comparing two builds of the arena by hand:

  arena_attacks.py ARENA ROW [--quick]

starts ARENA (the arena binary) on free ports for the row, runs the attack,
prints one JSON line with the figures and stops the arena. Rows:

  drawing     20 graphics links x 10,000 shapes, a viewer page and --record on:
              tick rate (from the snapshots' ticks) and recording growth
  exhaustion  1,024 handshaked connections each holding an unfinished 1 MB
              frame: arena RSS, and how long a player's robot takes to get in
  churn       249,000 cycles of connect, createRobot, close: RSS and idle CPU
              before and after, tick rate during
  http        60 connections trickling HTTP headers and reconnecting: how many
              of 40 page loads succeed
  handshake   1,100 robot-port connections that never finish the handshake,
              reconnecting: how many of 40 robot links get in at their first
              attempt within 2 s
  rebind      a WebSocket upgrade with Host and Origin of another site: the
              HTTP status it gets
"""
import argparse
import base64
import json
import os
import re
import selectors
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HOST = "127.0.0.1"


# ---- The arena's wire -------------------------------------------------------

def handshake_bytes(name="Controller", kind=4):
    data = name.encode()
    return b"ZKRQ" + struct.pack("<ii", 1, len(data)) + data + struct.pack("<i", kind)


def frame(code, payload=b""):
    return struct.pack("<ii", code, len(payload)) + payload


def value_int(v):
    return b"\x01" + struct.pack("<i", v)


def value_double(v):
    return b"\x02" + struct.pack("<d", v)


def circle(shape_id, x, y, radius=3.0):
    return frame(1, value_int(shape_id) + value_double(x) + value_double(y) + value_double(radius) +
                 value_int(1) + value_int(0) + value_int(200) + value_int(255) + value_int(255))


def recv_exactly(sock, count):
    out = b""
    while len(out) < count:
        chunk = sock.recv(count - len(out))
        if not chunk:
            raise ConnectionError("closed")
        out += chunk
    return out


def link(port, name="Controller", kind=4, timeout=5.0):
    sock = socket.create_connection((HOST, port), timeout=timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.sendall(handshake_bytes(name, kind))
    if recv_exactly(sock, 1) != b"\x01":
        raise ConnectionError("refused")
    return sock


def exchange(sock, code, payload=b""):
    sock.sendall(frame(code, payload))
    length = struct.unpack("<I", recv_exactly(sock, 4))[0]
    return recv_exactly(sock, length)


def legit_robot(port, limit=10.0, retry=True):
    """Seconds until a player's robot is created, or None when it did not get
    in within `limit` (or, without `retry`, at its first attempt)."""
    start = time.monotonic()
    while time.monotonic() - start < limit:
        try:
            sock = link(port, timeout=max(0.1, limit - (time.monotonic() - start)))
            reply = exchange(sock, 2)
            sock.close()
            if len(reply) >= 4:
                return time.monotonic() - start
        except OSError:
            pass
        if not retry:
            return None
        time.sleep(0.02)
    return None


# ---- The arena process --------------------------------------------------------

class Arena:
    def __init__(self, binary, *options):
        self.process = subprocess.Popen(
            [binary, "--robot-port", "0", "--graphics-port", "0", "--seed", "1",
             "--time-limit", "0", *options],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.http = None
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("the arena ended at start")
            m = re.search(r"robot port (\d+), graphics port (\d+)", line)
            if m:
                self.robot, self.graphics = int(m.group(1)), int(m.group(2))
                if "--http" not in options:
                    break
            m = re.search(r"http://[^:]+:(\d+)/", line)
            if m:
                self.http = int(m.group(1))
                break
        # The log is drained so that the arena never blocks on it.
        threading.Thread(target=lambda: [None for _ in self.process.stdout], daemon=True).start()

    def rss_mib(self, key="VmRSS"):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) / 1024
        return 0.0

    def cpu(self):
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def idle_cpu_percent(self, seconds=5.0):
        c0, t0 = self.cpu(), time.monotonic()
        time.sleep(seconds)
        return (self.cpu() - c0) / (time.monotonic() - t0) * 100

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# ---- A viewer page, read as fast as it comes -----------------------------------

class Page:
    """The viewer's stream over a raw socket: keeps the last snapshot tick."""

    def __init__(self, port, host=None, origin=None):
        self.sock = socket.create_connection((HOST, port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET /stream HTTP/1.1\r\nHost: {host or f'{HOST}:{port}'}\r\n"
                   "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                   f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n")
        if origin:
            request += f"Origin: {origin}\r\n"
        self.sock.sendall((request + "\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            head += chunk
        self.status = int(head.split(b" ", 2)[1]) if head else 0
        self.buffer = bytearray(head.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in head else b"")
        self.pos = 0
        self.ticks = []  # (wall time, tick)
        self.bytes = 0
        self.running = self.status == 101
        if self.running:
            self.thread = threading.Thread(target=self.read, daemon=True)
            self.thread.start()

    def read(self):
        try:
            while self.running:
                message = self.next_message()
                if message is None:
                    return
                self.bytes += len(message)
                if message.startswith(b'{"clock"') or b'"type":"snapshot"' in message[-200:]:
                    m = re.search(rb'"tick":(\d+)', message)
                    if m:
                        self.ticks.append((time.monotonic(), int(m.group(1))))
        except OSError:
            return

    def take(self, count):
        while len(self.buffer) - self.pos < count:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk
        out = bytes(self.buffer[self.pos:self.pos + count])
        self.pos += count
        if self.pos > (1 << 22):
            del self.buffer[:self.pos]
            self.pos = 0
        return out

    def next_message(self):
        parts = []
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
            if opcode in (9, 10):  # ping, pong: a page answers pings
                if opcode == 9:
                    self.sock.sendall(bytes([0x8A, 0x80 | len(payload)]) + b"\0\0\0\0" + payload)
                continue
            parts.append(payload)
            if b0 & 0x80:
                return b"".join(parts)

    def tick_rate(self, since):
        seen = [(t, k) for t, k in self.ticks if t >= since]
        if len(seen) < 2:
            return 0.0
        return (seen[-1][1] - seen[0][1]) / (seen[-1][0] - seen[0][0])

    def close(self):
        self.running = False
        self.sock.close()


# ---- Many sockets that keep coming back -----------------------------------------

class Swarm:
    """`count` hostile connections on one thread; each one that the arena
    closes is opened again. `start(sock)` sends what a new one sends;
    `more(sock, state)` is called when it may send more."""

    def __init__(self, port, count, start, more=None, period=0.2):
        self.port, self.count, self.start_fn, self.more = port, count, start, more
        self.period = period
        self.selector = selectors.DefaultSelector()
        self.running = True
        self.reconnects = 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def open_one(self):
        try:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.settimeout(2)
            sock.connect((HOST, self.port))
            state = {"sent": 0}
            self.start_fn(sock, state)
            sock.setblocking(False)
            self.selector.register(sock, selectors.EVENT_READ, state)
            return True
        except OSError:
            return False

    def run(self):
        opened = 0
        while self.running and opened < self.count:
            opened += self.open_one()
        last = time.monotonic()
        while self.running:
            for key, _ in self.selector.select(timeout=0.05):
                sock = key.fileobj
                try:
                    data = sock.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:
                    self.selector.unregister(sock)
                    sock.close()
                    self.reconnects += 1
                    self.open_one()
            if self.more and time.monotonic() - last >= self.period:
                last = time.monotonic()
                for key in list(self.selector.get_map().values()):
                    try:
                        self.more(key.fileobj, key.data)
                    except (BlockingIOError, InterruptedError):
                        pass
                    except OSError:
                        pass
            while len(self.selector.get_map()) < self.count and self.running:
                if not self.open_one():
                    break

    def stop(self):
        self.running = False
        self.thread.join(timeout=10)
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()


# ---- The rows -----------------------------------------------------------------------

def recorded_tick(path):
    """The tick of the last whole line of a recording, read from its end."""
    with open(path, "rb") as f:
        f.seek(0, os.SEEK_END)
        size = f.tell()
        f.seek(max(0, size - (4 << 20)))
        tail = f.read()
    lines = tail.split(b"\n")[:-1]  # the last piece may be a line being written
    for line in reversed(lines):
        ticks = re.findall(rb'"tick":(\d+)', line)
        if ticks:
            return int(ticks[-1])
    return None


def recorded_tick_rate(path, seconds):
    """Ticks per second from the recording's own tick numbers over `seconds`."""
    t0, k0 = time.monotonic(), recorded_tick(path)
    time.sleep(seconds)
    t1, k1 = time.monotonic(), recorded_tick(path)
    if k0 is None or k1 is None:
        return 0.0
    return (k1 - k0) / (t1 - t0)


def row_drawing(binary, quick, links=None, shapes=None):
    links = links or (5 if quick else 20)
    shapes = shapes or (2000 if quick else 10000)
    seconds = 5 if quick else 20
    record = tempfile.NamedTemporaryFile(suffix=".jsonl", delete=False).name
    arena = Arena(binary, "--http", "0", "--record", record)
    try:
        page = Page(arena.http)
        t0 = time.monotonic()
        time.sleep(2)
        before_drawing = page.tick_rate(t0)
        socks = []
        for n in range(links):
            sock = link(arena.graphics, "Graphics", 1)
            batch = b"".join(circle(i, (i * 7) % 1000, (i * 13) % 1000) for i in range(shapes))
            sock.sendall(batch)
            recv_exactly(sock, 4 * shapes)  # the empty answers
            socks.append(sock)
        drawn = time.monotonic()
        # Each link then moves 10 of its shapes ten times a second, as a
        # script that marks a target does.
        stop = threading.Event()

        def animate(sock, offset):
            step = 0
            while not stop.is_set():
                batch = b"".join(circle(i, (step * 3 + i) % 1000, 500.0) for i in range(10))
                try:
                    sock.sendall(batch)
                    recv_exactly(sock, 40)
                except OSError:
                    return
                step += 1
                stop.wait(0.1)

        threads = [threading.Thread(target=animate, args=(s, k), daemon=True)
                   for k, s in enumerate(socks)]
        for t in threads:
            t.start()
        time.sleep(3)
        settled = time.monotonic()
        size0 = os.path.getsize(record)
        # The recording's ticks: the page may fall behind an arena that
        # sends whole boards, the recording does not.
        rate = recorded_tick_rate(record, seconds)
        size1 = os.path.getsize(record)
        result = {
            "row": "drawing", "links": links, "shapes_per_link": shapes,
            "ticks_per_s_before_drawing": round(before_drawing, 2),
            "ticks_per_s": round(rate, 2),
            "page_ticks_per_s": round(page.tick_rate(settled), 2),
            "recording_bytes_per_s": round((size1 - size0) / (time.monotonic() - settled), 0),
            "arena_rss_mib": round(arena.rss_mib(), 1),
            "drawing_took_s": round(drawn - t0 - 2, 2),
        }
        stop.set()
        page.close()
        return result
    finally:
        arena.stop()
        os.unlink(record)


def row_exhaustion(binary, quick):
    count = 200 if quick else 1024
    arena = Arena(binary, "--handshake-timeout", "60")
    body = b"x" * ((1 << 20) - 1)

    def start(sock, state):
        sock.sendall(handshake_bytes())
        state["pending"] = struct.pack("<ii", 5, 1 << 20) + body

    def more(sock, state):
        pending = state.get("pending")
        while pending:
            sent = sock.send(pending[:65536])
            pending = pending[sent:]
            state["pending"] = pending

    try:
        swarm = Swarm(arena.robot, count, start, more, period=0.01)
        time.sleep(10 if not quick else 4)
        served = [legit_robot(arena.robot, 10.0) for _ in range(10)]
        peak = arena.rss_mib("VmHWM")
        rss = arena.rss_mib()
        swarm.stop()
        got = [s for s in served if s is not None]
        return {"row": "exhaustion", "connections": count, "arena_rss_mib": round(rss, 1),
                "arena_peak_rss_mib": round(peak, 1), "legit_served": f"{len(got)}/10",
                "legit_worst_s": round(max(got), 3) if got else None,
                "attacker_reconnects": swarm.reconnects}
    finally:
        arena.stop()


def row_churn(binary, quick, cycles=None):
    cycles = cycles or (20000 if quick else 249000)
    arena = Arena(binary, "--http", "0")
    try:
        page = Page(arena.http)
        time.sleep(2)
        rss0, idle0 = arena.rss_mib(), arena.idle_cpu_percent(3)
        t0 = time.monotonic()
        workers, done = 4, [0]
        lock = threading.Lock()

        def churn(n):
            for _ in range(n):
                try:
                    sock = link(arena.robot)
                    exchange(sock, 2)
                    sock.close()
                except OSError:
                    time.sleep(0.01)
                with lock:
                    done[0] += 1

        threads = [threading.Thread(target=churn, args=(cycles // workers,)) for _ in range(workers)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        during = page.tick_rate(t0)
        took = time.monotonic() - t0
        time.sleep(3)
        rss1, idle1 = arena.rss_mib(), arena.idle_cpu_percent(5)
        page.close()
        return {"row": "churn", "cycles": done[0], "took_s": round(took, 1),
                "ticks_per_s_during": round(during, 2),
                "rss_mib_start": round(rss0, 1), "rss_mib_end": round(rss1, 1),
                "idle_cpu_percent_start": round(idle0, 2), "idle_cpu_percent_end": round(idle1, 2)}
    finally:
        arena.stop()


def page_load(port, timeout=5.0):
    try:
        sock = socket.create_connection((HOST, port), timeout=timeout)
        sock.sendall(f"GET / HTTP/1.1\r\nHost: {HOST}:{port}\r\nConnection: close\r\n\r\n".encode())
        data = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
        sock.close()
        return data.startswith(b"HTTP/1.1 200") and b"</html>" in data
    except OSError:
        return False


def row_http(binary, quick):
    arena = Arena(binary, "--http", "0")

    def start(sock, state):
        sock.sendall(b"GET / HTTP/1.1\r\n")

    def more(sock, state):
        sock.send(b"X")

    try:
        swarm = Swarm(arena.http, 60, start, more, period=0.5)
        time.sleep(2)
        loaded = sum(page_load(arena.http) for _ in range(40))
        swarm.stop()
        return {"row": "http", "tricklers": 60, "page_loads": f"{loaded}/40"}
    finally:
        arena.stop()


def row_handshake(binary, quick):
    arena = Arena(binary)

    def start(sock, state):
        sock.sendall(b"ZK")

    try:
        swarm = Swarm(arena.robot, 1100, start, None)
        time.sleep(3)
        # One attempt each, as a player's robot makes: it must get in within 2 s.
        served = sum(1 for _ in range(40)
                     if (legit_robot(arena.robot, 2.0, retry=False) or 99) < 2.0)
        swarm.stop()
        return {"row": "handshake", "tricklers": 1100, "robot_links": f"{served}/40",
                "attacker_reconnects": swarm.reconnects}
    finally:
        arena.stop()


def row_rebind(binary, quick):
    arena = Arena(binary, "--http", "0")
    try:
        page = Page(arena.http, host="evil.example", origin="http://evil.example")
        status = page.status
        page.close()
        own = Page(arena.http, origin=f"http://{HOST}:{arena.http}")
        own_status = own.status
        own.close()
        return {"row": "rebind", "evil_upgrade_status": status, "own_upgrade_status": own_status}
    finally:
        arena.stop()


ROWS = {"drawing": row_drawing, "exhaustion": row_exhaustion, "churn": row_churn,
        "http": row_http, "handshake": row_handshake, "rebind": row_rebind}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("arena")
    parser.add_argument("row", choices=sorted(ROWS))
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--links", type=int, help="drawing: graphics links (default 20)")
    parser.add_argument("--shapes", type=int, help="drawing: shapes per link (default 10,000)")
    parser.add_argument("--cycles", type=int, help="churn: cycles (default 249,000)")
    args = parser.parse_args()
    extra = {}
    if args.row == "drawing":
        extra = {"links": args.links, "shapes": args.shapes}
    if args.row == "churn":
        extra = {"cycles": args.cycles}
    print(json.dumps(ROWS[args.row](args.arena, args.quick, **extra)), flush=True)


if __name__ == "__main__":
    main()
