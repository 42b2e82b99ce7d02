"""The ladder under load: 1,000 robot versions and 50 simulated workers that
speak the worker protocol (lease, then post a made-up but valid result for
the match's robots) as fast as they can for a fixed time, against a real
PostgreSQL started by build/scratch-postgres and against SQLite, in one run.
Measures the results accepted a second, the leaderboard page's p99 while
the workers post, and that the database holds exactly the results the
workers were told were accepted. Each simulated worker is its own process,
so that the workers' Python (one interpreter lock for all its threads)
limits neither the rate measured nor the page timer. Imported by
bench/run."""
import http.client
import json
import multiprocessing
import os
import random
import sqlite3
import subprocess
import time

from ladder_bench import Ladder

VERSIONS = 1000
WORKERS = 50
ROBOT = "connectToArena();\nrobot.createRobot('x', 'y', 1, 2, 3);\n// load robot {}\n"


class ScratchPostgres:
    """A PostgreSQL server in a scratch folder, kept until its keeper's input
    closes (the keeper removes the folder)."""

    def __init__(self, bench):
        self.keeper = subprocess.Popen(
            # A production server's durability (the tests' scratch servers
            # skip fsync): every accepted result is on disk when it is
            # acknowledged, so the accept rate pays for it.
            [bench.binary("scratch-postgres"), "--template-cache",
             os.path.join(bench.work, "postgres-template"),
             "--set", "fsync=on", "--set", "full_page_writes=on"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.keeper.stdout.readline().split()
        if not line or line[0] != "ready":
            raise RuntimeError("scratch-postgres did not start: " + " ".join(line))
        self.port = int(line[1])
        self.uri = f"postgresql://postgres@127.0.0.1:{self.port}/postgres"

    def count(self, query):
        out = subprocess.run(["psql", "-At", "-d", self.uri, "-c", query],
                             capture_output=True, text=True, check=True, timeout=120)
        return int(out.stdout.strip())

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.keeper.stdin.close()
        self.keeper.wait(timeout=60)


class SqliteCounts:
    def __init__(self, path):
        self.path = path

    def count(self, query):
        db = sqlite3.connect(self.path)
        try:
            return int(db.execute(query).fetchone()[0])
        finally:
            db.close()


KINDS = ("qualification", "ladder", "other")


class Worker:
    """A process that leases and posts results on its own keep-alive
    connection until told to stop; counts (in shared memory) what the server
    answered `accepted` to."""

    def __init__(self, port, token, stop, seed):
        self.port, self.token, self.stop = port, token, stop
        self.chance = random.Random(seed)
        self.counts = multiprocessing.Array("q", len(KINDS) + 2)  # then refused, errors
        self.messages = multiprocessing.Queue()
        self.process = multiprocessing.Process(target=self.run, daemon=True)
        self.errors = []

    @property
    def accepted(self):
        return {kind: self.counts[k] for k, kind in enumerate(KINDS)}

    @property
    def refused(self):
        return self.counts[len(KINDS)]

    def start(self):
        self.process.start()

    def join(self, timeout):
        self.process.join(timeout)
        while not self.messages.empty():
            self.errors.append(self.messages.get())
        if self.process.is_alive():
            self.process.kill()
            self.errors.append("did not stop")

    def failing(self):
        return self.counts[len(KINDS) + 1] > 0

    def error(self, text, errors):
        self.messages.put(text)
        with self.counts.get_lock():
            self.counts[len(KINDS) + 1] += 1
        return errors + 1

    def post(self, connection, path, body):
        connection.request("POST", path, body=json.dumps(body),
                           headers={"Content-Type": "application/json",
                                    "Authorization": "Bearer " + self.token})
        response = connection.getresponse()
        return response.status, response.read()

    def result(self, lease):
        scripts = [slot["hash"] + ".js" for slot in lease["slots"]]
        if "sample" in lease:
            scripts.append("sample.js")
        places = list(range(1, len(scripts) + 1))
        if lease["kind"] != "qualification":  # a qualification's robot wins it
            self.chance.shuffle(places)
        standings = [{"slot": k + 1, "place": places[k], "kills": 0,
                      "timeSurvived": 1.0 + self.chance.random()} for k in range(len(scripts))]
        return {"match": lease["match"], "lease": lease["lease"],
                "versions": [slot["version"] for slot in lease["slots"]], "scripts": scripts,
                "results": {"seed": lease["seed"], "standings": standings}}

    def run(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        errors = 0
        while not self.stop.is_set():
            try:
                status, body = self.post(connection, "/api/worker/lease", {})
                if status == 204 or status == 503:
                    time.sleep(0.01)
                    continue
                if status != 200:
                    raise RuntimeError(f"lease answered {status}: {body[:200]!r}")
                lease = json.loads(body)
                status, body = self.post(connection, "/api/worker/result", self.result(lease))
                slot = (KINDS.index(lease["kind"]) if lease["kind"] in KINDS else 2) \
                    if status == 200 and json.loads(body).get("accepted") else len(KINDS)
                with self.counts.get_lock():
                    self.counts[slot] += 1
            except (OSError, http.client.HTTPException, RuntimeError) as error:
                errors = self.error(str(error), errors)
                if errors > 20:
                    return
                connection.close()
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
                time.sleep(0.05)
        connection.close()


def worker_token(bench, database):
    out = subprocess.run([bench.binary("ladder"), "worker", "add", "load", "--db", database],
                         capture_output=True, text=True, check=True, timeout=120).stdout
    at = out.find("lw_")
    if at < 0:
        raise RuntimeError("no worker token: " + out)
    return out[at:at + 67]


def load(bench, database, counts, seconds):
    """One run on `database`: (accepted a second, page p99 ms, page median ms,
    requests, the check's text, whether it held)."""
    token = worker_token(bench, database)
    with Ladder(bench, database, "--open-matches", str(WORKERS * 4), "--verify-share", "0",
                "--verify-top", "0", "--upload-rate", "100000", "--address-upload-rate",
                "100000", "--seed", "1") as ladder:
        status, body = ladder.request("POST", "/api/players", json.dumps({"name": "load"}))
        player = json.loads(body)["token"]
        for n in range(VERSIONS):
            status, _ = ladder.request(
                "POST", f"/api/robots/load{n}/versions",
                json.dumps({"files": [{"name": "robot.js", "content": ROBOT.format(n)}]}), player)
            if status != 201:
                raise RuntimeError(f"upload {n} answered {status}")
        stop = multiprocessing.Event()
        workers = [Worker(ladder.port, token, stop, seed) for seed in range(WORKERS)]
        for worker in workers:
            worker.start()

        def accepted():
            return sum(sum(w.accepted.values()) for w in workers)

        # The qualifications first; the timed stretch is the ladder's play.
        deadline = time.monotonic() + 300
        while (sum(w.accepted["qualification"] for w in workers) < VERSIONS
               and time.monotonic() < deadline and not any(w.failing() for w in workers)):
            time.sleep(0.05)
        started, base = time.monotonic(), accepted()
        times = []
        while time.monotonic() < started + seconds:
            began = time.perf_counter()
            status, _ = ladder.request("GET", "/")
            times.append((time.perf_counter() - began) * 1000)
            if status != 200:
                raise RuntimeError(f"the leaderboard page answered {status}")
            time.sleep(0.02)
        done = accepted() - base
        rate = done / (time.monotonic() - started)
        stop.set()
        for worker in workers:
            worker.join(timeout=120)
        errors = [e for w in workers for e in w.errors]
        if errors:
            raise RuntimeError(f"{len(errors)} worker errors, first: {errors[0]}")
        told = accepted()
        refused = sum(w.refused for w in workers)
    # Counted from the database with the server stopped.
    stored = counts.count("SELECT count(*) FROM results")
    distinct = counts.count("SELECT count(DISTINCT match_id) FROM results")
    finished = counts.count("SELECT count(*) FROM matches WHERE state = 'done'")
    held = stored == told and distinct == stored and finished == stored
    check = (f"{told} accepted, {stored} results stored ({distinct} matches, {finished} done)"
             + (f", {refused} refused" if refused else ""))
    times.sort()
    p99 = times[max(0, int(len(times) * 0.99) - 1)]
    return rate, p99, times[len(times) // 2], len(times), check, held


def measure(bench, root, log):
    for program in ("ladder", "scratch-postgres"):
        if not os.path.exists(bench.binary(program)):
            raise RuntimeError(program + " not built")
    seconds = 5 if bench.quick else 20
    log(f"13. ladder load: {VERSIONS} versions, {WORKERS} simulated workers, {seconds} s, "
        "PostgreSQL and SQLite")
    runs = []
    with ScratchPostgres(bench) as postgres:
        runs.append(("PostgreSQL", load(bench, postgres.uri, postgres, seconds)))
    path = os.path.join(bench.work, "load.sqlite")
    runs.append(("SQLite", load(bench, path, SqliteCounts(path), seconds)))
    other = {name: rate for name, (rate, *_rest) in runs}
    for name, (rate, p99, median, requests, check, held) in runs:
        compared = " / ".join(f"{n} {r:.0f}/s" for n, r in other.items() if n != name)
        bench.row("13 ladder load", f"{name}: {VERSIONS} versions, {WORKERS} simulated workers "
                  f"posting results for {seconds} s", f"{rate:.0f} results accepted/s",
                  compared, "≥ 500/s", "yes" if rate >= 500 else "**no**")
        bench.row("13 ladder load", f"{name}: leaderboard page during the load",
                  f"p99 {p99:.1f} ms", f"median {median:.1f} ms over {requests} requests",
                  "p99 < 50 ms", "yes" if p99 < 50 else "**no**")
        bench.row("13 ladder load", f"{name}: results counted from the database", check,
                  "", "none lost or double-counted", "yes" if held else "**no**")
