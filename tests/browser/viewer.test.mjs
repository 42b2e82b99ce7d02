// The viewer page in a real browser: the system's Chromium, headless, driven
// by playwright-core. A match of three test robots is watched live and
// recorded; the recording is then replayed, through the arena and through the
// page's file picker.
//
// Environment: ARENA_BINARY and ROBOT_BINARY (the built programs),
// OUTPUT_DIR (where screenshots go), CHROMIUM (optional; else chromium on
// PATH).
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync, existsSync, readFileSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const arenaBinary = requiredEnv("ARENA_BINARY");
const robotBinary = requiredEnv("ROBOT_BINARY");
const outputDir = process.env.OUTPUT_DIR || process.cwd();
const workDir = mkdtempSync(path.join(tmpdir(), "viewer-test-"));
const recording = path.join(workDir, "match.jsonl");
const started = [];

function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const candidate of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${candidate}`]).toString().trim();
    } catch {
      // not on PATH
    }
  }
  throw new Error("chromium not found: install it (scripts/install-deps) or set CHROMIUM");
}

// Starts a program and collects its output; `waitFor(regex)` resolves with
// the first match in its output so far or later.
function start(program, args, options = {}) {
  const child = spawn(program, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
  const run = { child, output: "", waiters: [] };
  started.push(run);
  const take = (chunk) => {
    run.output += chunk.toString();
    run.waiters = run.waiters.filter((w) => {
      const m = run.output.match(w.regex);
      if (m) w.resolve(m);
      return !m;
    });
  };
  child.stdout.on("data", take);
  child.stderr.on("data", take);
  child.on("exit", (code) => {
    for (const w of run.waiters) w.reject(new Error(`${program} exited (${code}) before ${w.regex}:\n${run.output}`));
    run.waiters = [];
  });
  run.waitFor = (regex, ms = 10000) =>
    new Promise((resolve, reject) => {
      const m = run.output.match(regex);
      if (m) return resolve(m);
      const timer = setTimeout(() => reject(new Error(`timed out waiting for ${regex}:\n${run.output}`)), ms);
      run.waiters.push({
        regex,
        resolve: (x) => (clearTimeout(timer), resolve(x)),
        reject: (e) => (clearTimeout(timer), reject(e)),
      });
    });
  run.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return run;
}

async function stop(run) {
  if (run.child.exitCode === null && run.child.signalCode === null) run.child.kill("SIGTERM");
  const timer = setTimeout(() => run.child.kill("SIGKILL"), 5000);
  const result = await run.exited;
  clearTimeout(timer);
  return result;
}

async function launchBrowser() {
  const isRoot = process.getuid?.() === 0;
  const args = [
    "--headless",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  if (isRoot) args.push("--no-sandbox");
  const userDataDir = mkdtempSync(path.join(workDir, "chromium-profile-"));
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: findChromium(),
    headless: true,
    chromiumSandbox: !isRoot,
    args,
    viewport: { width: 1280, height: 800 },
    timeout: 30000,
  });
}

// page.waitForFunction that names what it waited for when it times out.
async function waitUntil(page, what, fn, arg = null, timeout = 15000) {
  try {
    await page.waitForFunction(fn, arg, { timeout });
  } catch (error) {
    throw new Error(`timed out waiting until ${what}: ${error.message.split("\n")[0]}`);
  }
}

// The colours found in a small box of canvas pixels around a world point.
function coloursAround(page, x, y, radius) {
  return page.evaluate(
    ([x, y, radius]) => {
      const canvas = document.getElementById("field");
      const [px, py] = window.arenaViewer.canvasPixel(x, y);
      const size = 2 * radius + 1;
      const data = canvas.getContext("2d").getImageData(px - radius, py - radius, size, size).data;
      const colours = [];
      for (let i = 0; i < data.length; i += 4) colours.push([data[i], data[i + 1], data[i + 2]]);
      return colours;
    },
    [x, y, radius],
  );
}

function hasColour(colours, wanted, tolerance = 40) {
  return colours.some((c) => c.every((v, i) => Math.abs(v - wanted[i]) <= tolerance));
}

// One evaluation reads the snapshot last drawn and the canvas together, so
// the positions and the pixels belong to the same frame.
async function drawnState(page) {
  return page.evaluate(() => window.arenaViewer.drawn);
}

after(async () => {
  await Promise.all(started.map((run) => stop(run)));
  rmSync(workDir, { recursive: true, force: true });
});

test("live: a match on the scoreboard, drawn where the stream says, with consoles, deaths and the end", async () => {
  const arena = start(arenaBinary, [
    "--http", "0", "--robot-port", "0", "--graphics-port", "0",
    "--seed", "7", "--time-limit", "8", "--record", recording, "--client", robotBinary,
    "--match",
    path.join(here, "robots", "circler.js"),
    path.join(here, "robots", "spinner.js"),
    path.join(here, "robots", "quitter.js"),
  ]);
  const [, address] = await arena.waitFor(/viewer at (http:\/\/\S+)/);

  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.goto(address);
    await waitUntil(page, "both names are on the scoreboard", () => {
      const names = [...document.querySelectorAll("#scoreboard .name")].map((e) => e.textContent);
      return names.includes("Circler") && names.includes("Spinner");
    });
    await waitUntil(page, "both shapes are drawn", () => window.arenaViewer.drawn?.shapes.length >= 2);

    // Each robot's colour where the stream puts it.
    const robotColours = await page.evaluate(() => {
      const canvas = document.getElementById("field");
      const context = canvas.getContext("2d");
      const s = window.arenaViewer.drawn;
      return s.robots
        .filter((r) => r.state === "alive" && r.name !== "Quitter")
        .map((r) => {
          const [px, py] = window.arenaViewer.canvasPixel(r.x, r.y);
          const d = context.getImageData(px - 3, py - 3, 7, 7).data;
          const colours = [];
          for (let i = 0; i < d.length; i += 4) colours.push([d[i], d[i + 1], d[i + 2]]);
          return { name: r.name, colour: r.colour, colours };
        });
    });
    assert.deepEqual(robotColours.map((r) => r.name).sort(), ["Circler", "Spinner"]);
    for (const robot of robotColours) {
      assert.ok(hasColour(robot.colours, robot.colour), `${robot.name} drawn in ${robot.colour} at its position`);
    }

    // The ring drawn through Circler's graphics link: its colour on the
    // circle's right and left edges, not in its empty middle.
    const state = await drawnState(page);
    const ring = state.shapes.find((s) => s.kind === "circle" && s.id === 7);
    assert.ok(ring, "the circle is in the stream");
    assert.deepEqual(ring.colour, [255, 0, 255]);
    const edges = [
      ...(await coloursAround(page, ring.x + ring.radius, ring.y, 2)),
      ...(await coloursAround(page, ring.x - ring.radius, ring.y, 2)),
    ];
    assert.ok(hasColour(edges, [255, 0, 255]), "the ring's outline is magenta");
    assert.ok(!hasColour(await coloursAround(page, ring.x, ring.y, 2), [255, 0, 255]), "the ring is not filled");
    const line = state.shapes.find((s) => s.kind === "line");
    assert.ok(hasColour(await coloursAround(page, (line.x + line.x2) / 2, line.y, 2), [0, 220, 0]), "the line is drawn");

    // What the robots print, in their consoles; the sensor cones on demand.
    await waitUntil(page, "Circler's console shows its lines", () =>
      document.querySelector('.console[data-robot="circler"] pre')?.textContent.includes("Circler line 1"),
    );
    await page.check("#sensor-toggle");
    await page.waitForTimeout(100);
    await page.screenshot({ path: path.join(outputDir, "viewer-live.png") });

    // Quitter's departure is marked on the timeline; the end brings the banner.
    await waitUntil(page, "the timeline marks a death", () => document.querySelectorAll(".death-mark").length >= 1);
    await waitUntil(page, "the final standings are shown", () => !document.getElementById("banner").hidden, null, 30000);
    const standings = await page.$$eval("#final-standings tbody tr", (rows) =>
      rows.map((row) => [...row.cells].map((c) => c.textContent)),
    );
    assert.equal(standings.length, 3);
    assert.equal(standings[2][1], "Quitter", "the robot that left first places last");
    await page.screenshot({ path: path.join(outputDir, "viewer-end.png") });
    assert.deepEqual(pageErrors, []);

    // The arena ends with the match; the page keeps the picture and waits for
    // the next run.
    assert.equal((await arena.exited).code, 0);
    await waitUntil(page, "the page says it reconnects", () =>
      document.getElementById("status").textContent.includes("reconnect"),
    );
    assert.equal(await page.evaluate(() => document.getElementById("banner").hidden), false);
  } finally {
    await browser.close();
  }
});

test("replay: the recording plays, and seeking changes the picture", async () => {
  assert.ok(existsSync(recording), "the live run left a recording");
  const lines = readFileSync(recording, "utf8").trim().split("\n");
  assert.ok(lines.length > 30, `a second of snapshots at least (${lines.length} lines)`);

  const arena = start(arenaBinary, ["--replay", recording, "--http", "0"]);
  const [, address] = await arena.waitFor(/replaying .* at (http:\/\/\S+)/);
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(address);
    await waitUntil(page, "the recording is loaded", () => window.arenaViewer.replay.frames > 30);
    // Pause, unless a short recording has already played to its end.
    if ((await page.textContent("#play")) === "Pause") await page.click("#play");
    assert.equal(await page.evaluate(() => window.arenaViewer.replay.playing), false);
    // A short digest of the canvas, so a failure does not print megabytes.
    const picture = () =>
      page.evaluate(async () => {
        const url = document.getElementById("field").toDataURL();
        const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(url));
        return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
      });
    // Moves the slider as a user would, then waits until that frame is drawn.
    const seekTo = async (i) => {
      await page.$eval(
        "#seek",
        (input, i) => {
          input.value = String(i);
          input.dispatchEvent(new Event("input"));
        },
        i,
      );
      await waitUntil(
        page,
        `frame ${i} is drawn`,
        (i) => window.arenaViewer.replay.index === i && window.arenaViewer.drawn === window.arenaViewer.snapshot,
        i,
      );
    };

    // Frame 0 is before the robots entered; a later frame has both on the field.
    const frames = lines.map((line) => JSON.parse(line));
    const busy = frames.findLastIndex((f) => f.robots.filter((r) => r.state === "alive").length === 2);
    assert.ok(busy > 0, "the recording has a frame with both robots on the field");
    await seekTo(0);
    const first = await picture();
    await seekTo(busy);
    assert.notEqual(await picture(), first, "a frame with robots looks different from the first");
    await seekTo(0);
    assert.equal(await picture(), first, "seeking back shows the first frame again");
    mkdirSync(outputDir, { recursive: true });
    await seekTo(busy);
    await page.screenshot({ path: path.join(outputDir, "viewer-replay.png") });

    // A shorter recording through the file picker replaces the one served.
    const short = path.join(workDir, "short.jsonl");
    writeFileSync(short, lines.slice(0, 40).join("\n") + "\n");
    const local = await browser.newPage();
    await local.goto(address.replace(/\?.*$/, ""));
    await waitUntil(local, "the served recording is loaded", (n) => window.arenaViewer.replay.frames === n, lines.length);
    await local.setInputFiles("#file-picker", short);
    await waitUntil(local, "the picked file is loaded", () => window.arenaViewer.replay.frames === 40);
    assert.equal(await local.evaluate(() => window.arenaViewer.mode), "replay");
  } finally {
    await browser.close();
    await stop(arena);
  }
});

// The shapes the page should show at frame i of a recording: each snapshot's
// own list in the older format, else every change up to it applied in turn.
function shapesAt(frames, i) {
  let boards = new Map();
  for (let k = 0; k <= i; k++) {
    const f = frames[k];
    if (Array.isArray(f.shapes)) {
      boards = new Map();
      for (const s of f.shapes) {
        if (!boards.has(s.link)) boards.set(s.link, new Map());
        boards.get(s.link).set(s.id, s);
      }
      continue;
    }
    const changes = f.shapeChanges;
    if (!changes) continue;
    if (changes.full) boards = new Map();
    for (const b of changes.boards) {
      if (b.closed) {
        boards.delete(b.link);
        continue;
      }
      if (b.reset || !boards.has(b.link)) boards.set(b.link, new Map());
      for (const s of b.set || []) boards.get(b.link).set(s.id, s);
      for (const id of b.remove || []) boards.get(b.link).delete(id);
    }
  }
  return [...boards.keys()]
    .sort((a, b) => a - b)
    .flatMap((link) => [...boards.get(link).values()].sort((a, b) => a.id - b.id))
    .map((s) => `${s.link}/${s.id}@${s.x},${s.y}`);
}

test("replay: both recording formats rebuild each frame's shapes, seeking either way", async () => {
  const older = path.join(here, "whole-shapes-recording.jsonl");
  const cases = [older];
  if (existsSync(recording)) cases.push(recording);
  const browser = await launchBrowser();
  try {
    for (const file of cases) {
      const frames = readFileSync(file, "utf8").trim().split("\n").map((l) => JSON.parse(l));
      const arena = start(arenaBinary, ["--replay", file, "--http", "0"]);
      try {
        const [, address] = await arena.waitFor(/replaying .* at (http:\/\/\S+)/);
        const page = await browser.newPage();
        await page.goto(address);
        await waitUntil(page, "the recording is loaded", (n) => window.arenaViewer.replay.frames === n, frames.length);
        await page.evaluate(() => window.arenaViewer.pause());
        const last = frames.length - 1;
        const middle = Math.floor(last / 2);
        for (const i of [last, 0, middle, last, 1]) {
          const shown = await page.evaluate((i) => {
            window.arenaViewer.seek(i);
            return window.arenaViewer.snapshot.shapes.map((s) => `${s.link}/${s.id}@${s.x},${s.y}`);
          }, i);
          assert.deepEqual(shown, shapesAt(frames, i), `${path.basename(file)} frame ${i}`);
        }
        await page.close();
      } finally {
        await stop(arena);
      }
    }
    // The older recording's own story: a shape moved, another removed.
    const frames = readFileSync(older, "utf8").trim().split("\n").map((l) => JSON.parse(l));
    assert.deepEqual(shapesAt(frames, 0), ["1/1@200,300", "1/2@600,600", "1/3@100,100"]);
    assert.deepEqual(shapesAt(frames, frames.length - 1), ["1/1@250,350", "1/3@100,100"]);
  } finally {
    await browser.close();
  }
});
