"""The ladder: matches per minute through `ladder serve --local-workers N`
against the same kind of matches through `arena --tournament --jobs N` on the
same cores, and the leaderboard page's time with 1,000 robot versions and
100,000 matches stored. Imported by bench/run."""
import http.client
import json
import os
import random
import re
import sqlite3
import statistics
import subprocess
import tempfile
import time

SAMPLES = ("scanner.js", "hunter.js", "evader.js")


class Ladder:
    """A `ladder serve` process on a free port; stopped on exit."""

    def __init__(self, bench, database, *options):
        self.log = tempfile.NamedTemporaryFile("w+", delete=False, dir=bench.work)
        self.process = subprocess.Popen(
            [bench.binary("ladder"), "serve", "--db", database, "--port", "0",
             "--cache", os.path.join(bench.work, "ladder-cache"), *options],
            stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 600
        self.port = None
        while time.monotonic() < deadline and self.port is None:
            time.sleep(0.05)
            found = re.search(r"serving on http://127\.0\.0\.1:(\d+)/", open(self.log.name).read())
            if found:
                self.port = int(found.group(1))
            elif self.process.poll() is not None:
                raise RuntimeError("ladder serve failed: " + open(self.log.name).read()[-300:])
        if self.port is None:
            raise RuntimeError("ladder serve did not start")
        self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)

    def request(self, method, path, body=None, token=None):
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + token
        self.connection.request(method, path, body=body, headers=headers)
        response = self.connection.getresponse()
        return response.status, response.read()

    def json(self, path):
        return json.loads(self.request("GET", path)[1])

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.connection.close()
        self.process.terminate()
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def throughput(bench, root, log):
    cores = os.cpu_count() or 1
    seconds = 10 if bench.quick else 30
    # Eight waves of matches on every core (two when quick): with fewer, the
    # tournament's last wave, some places idle, is most of what is measured.
    per_pairing = max(2, (cores * (2 if bench.quick else 8) + 2) // 3)
    per_pairing += per_pairing % 2  # both slot orders equally often
    matches = 3 * per_pairing
    samples = [os.path.join(root, "examples", name) for name in SAMPLES]
    log(f"11. ladder throughput: {matches} pair matches of the samples, {seconds} s each "
        f"(lockstep), {cores} at a time")
    started = time.monotonic()
    subprocess.run([bench.binary("arena"), "--tournament", *samples, "--matches",
                    str(per_pairing), "--time-limit", str(seconds), "--seed", "1", "--jobs",
                    str(cores), "--out", os.path.join(bench.work, "ladder-tournament")],
                   capture_output=True, check=True, timeout=seconds * matches + 300)
    tournament = matches / (time.monotonic() - started) * 60

    database = os.path.join(bench.work, "throughput.sqlite")
    with Ladder(bench, database, "--local-workers", str(cores), "--time-limit", str(seconds),
                "--qualification-time-limit", "5", "--seed", "1") as ladder:
        status, body = ladder.request("POST", "/api/players", json.dumps({"name": "bench"}))
        token = json.loads(body)["token"]
        started = time.monotonic()
        for path in samples:
            name = os.path.splitext(os.path.basename(path))[0]
            content = open(path).read()
            ladder.request("POST", f"/api/robots/{name}/versions",
                           json.dumps({"files": [{"name": name + ".js", "content": content}]}),
                           token)
        # Two figures: from the uploads on, the qualifications and the first
        # matchmaking included; and the steady rate a running ladder keeps,
        # from its first ladder result over the same number of matches.
        def played():
            return len(ladder.json("/api/matches?limit=100000")["matches"])
        deadline = started + seconds * matches * 2 + 300
        while played() == 0 and time.monotonic() < deadline:
            time.sleep(0.02)
        warm, base = time.monotonic(), played()
        whole = None
        while played() < base + matches and time.monotonic() < deadline:
            if whole is None and played() >= matches:
                whole = matches / (time.monotonic() - started) * 60
            time.sleep(0.02)
        ladder_rate = (played() - base) / (time.monotonic() - warm) * 60
        if whole is None:
            whole = played() / (time.monotonic() - started) * 60
    ratio = ladder_rate / tournament
    bench.row("11 ladder", f"throughput, {matches} pair matches of the samples, {seconds} s each "
              f"(lockstep), {cores} local workers, steady", f"{ladder_rate:.1f} matches/min",
              f"{ratio:.2f}× `arena --tournament --jobs {cores}` ({tournament:.1f} matches/min); "
              f"from the uploads on, qualifications included: {whole / tournament:.2f}×",
              "≥ 0.9× the tournament", "yes" if ratio >= 0.9 else "**no**")


def fill(database, versions_per_robot, robots, matches, seed=1):
    """Made-up history: players, robots, their versions (the newest of each
    qualified and playing), and played matches with results."""
    chance = random.Random(seed)
    db = sqlite3.connect(database)
    db.execute("BEGIN")
    db.executemany("INSERT INTO players (id, name, created_ms) VALUES (?, ?, 0)",
                   [(p, f"player{p}") for p in range(1, 11)])
    db.executemany("INSERT INTO robots (id, player_id, name, created_ms) VALUES (?, ?, ?, 0)",
                   [(r, 1 + r % 10, f"robot{r}") for r in range(1, robots + 1)])
    rows, newest, older = [], {}, {}
    vid = 0
    for r in range(1, robots + 1):
        for n in range(1, versions_per_robot + 1):
            vid += 1
            state = "qualified" if n == versions_per_robot else "retired"
            rows.append((vid, r, n, f"{vid:064x}", 100, state))
            if n == versions_per_robot:
                newest[r] = vid
            else:
                older.setdefault(r, []).append(vid)
    db.executemany("INSERT INTO versions (id, robot_id, number, hash, bytes, state, created_ms) "
                   "VALUES (?, ?, ?, ?, ?, ?, 0)", rows)
    strength = {r: chance.gauss(0, 1) for r in range(1, robots + 1)}
    match_rows, slot_rows, result_rows = [], [], []
    for m in range(1, matches + 1):
        a, b = chance.sample(range(1, robots + 1), 2)
        va = newest[a] if chance.random() < 0.9 or a not in older else chance.choice(older[a])
        vb = newest[b] if chance.random() < 0.9 or b not in older else chance.choice(older[b])
        a_wins = chance.random() < 1 / (1 + 10 ** (strength[b] - strength[a]))
        match_rows.append((m, "ladder", m, "done", m))
        slot_rows.append((m, 0, va, 1, 1 if a_wins else 2, "stopped-at-end"))
        slot_rows.append((m, 1, vb, 1, 2 if a_wins else 1, "stopped-at-end"))
        result_rows.append((m, "bench", m, "{}"))
    db.executemany("INSERT INTO matches (id, kind, seed, state, created_ms, finished_ms) "
                   "VALUES (?, ?, ?, ?, 0, ?)", match_rows)
    db.executemany("INSERT INTO match_slots (match_id, slot, version_id, placed, place, outcome) "
                   "VALUES (?, ?, ?, ?, ?, ?)", slot_rows)
    db.executemany("INSERT INTO results (match_id, worker, accepted_ms, results_json) "
                   "VALUES (?, ?, ?, ?)", result_rows)
    db.executemany("INSERT INTO result_order (seq, match_id) VALUES (?, ?)",
                   [(m, m) for m in range(1, matches + 1)])
    db.commit()
    db.close()


def leaderboard(bench, root, log):
    robots, per_robot = 100, 10
    matches = 10000 if bench.quick else 100000
    requests = 200 if bench.quick else 1000
    log(f"11b. leaderboard page with {robots * per_robot} versions and {matches} matches stored")
    database = os.path.join(bench.work, "leaderboard.sqlite")
    # The schema as the ladder makes it, then the history written into it.
    with Ladder(bench, database):
        pass
    fill(database, per_robot, robots, matches)
    started = time.monotonic()
    with Ladder(bench, database, "--bootstrap", "50") as ladder:
        fit = time.monotonic() - started
        board = ladder.json("/api/leaderboard")
        if len(board.get("robots", [])) != robots:
            raise RuntimeError(f"the leaderboard has {len(board.get('robots', []))} robots")
        times = []
        for _ in range(requests):
            began = time.perf_counter()
            status, body = ladder.request("GET", "/")
            times.append((time.perf_counter() - began) * 1000)
            if status != 200:
                raise RuntimeError(f"the leaderboard page answered {status}")
    times.sort()
    p99 = times[int(len(times) * 0.99) - 1]
    bench.row("11 ladder", f"leaderboard page, {robots * per_robot} versions and {matches} matches "
              "stored", f"p99 {p99:.1f} ms",
              f"median {statistics.median(times):.1f} ms over {requests} requests; start-up with "
              f"the first fit {fit:.1f} s", "p99 < 50 ms", "yes" if p99 < 50 else "**no**")


def measure(bench, root, log):
    if not os.path.exists(bench.binary("ladder")):
        raise RuntimeError("ladder not built")
    throughput(bench, root, log)
    leaderboard(bench, root, log)
