// The viewer page in a real browser: the system's Chromium, headless, driven
// by playwright-core. A match of three test robots is watched live and
// recorded, at two screen sizes; the recording is then replayed, through the
// arena and through the page's file picker, with bad lines among good ones,
// and gzip-compressed;
// a generated recording of 200,000 frames is loaded and sought; a lockstep
// match is paused and stepped from the page and ends as an unpaused one.
//
// Environment: ARENA_BINARY and ROBOT_BINARY (the built programs),
// OUTPUT_DIR (where screenshots go), CHROMIUM (optional; else chromium on
// PATH).
import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync, existsSync, readFileSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, requiredEnv } from "./chromium.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const arenaBinary = requiredEnv("ARENA_BINARY");
const robotBinary = requiredEnv("ROBOT_BINARY");
const outputDir = process.env.OUTPUT_DIR || process.cwd();
const workDir = mkdtempSync(path.join(tmpdir(), "viewer-test-"));
const recording = path.join(workDir, "match.jsonl");
const started = [];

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

// Whether the page scrolls sideways, and whether the field kept its aspect.
function layoutOf(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById("field");
    const field = window.arenaViewer.snapshot.field;
    const side = document.getElementById("side");
    return {
      viewport: window.innerWidth,
      pageWidth: document.documentElement.scrollWidth,
      bodyWidth: document.body.scrollWidth,
      sideOverflow: side.scrollWidth - side.clientWidth,
      canvasAspect: canvas.clientWidth / canvas.clientHeight,
      fieldAspect: field.width / field.height,
    };
  });
}

async function stop(run) {
  if (run.child.exitCode === null && run.child.signalCode === null) run.child.kill("SIGTERM");
  const timer = setTimeout(() => run.child.kill("SIGKILL"), 5000);
  const result = await run.exited;
  clearTimeout(timer);
  return result;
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

// Presses the mouse on a robot's scoreboard row for `ms` milliseconds, as a
// player does (no synthetic click), then lets the page take the click.
async function pressRow(page, name, ms) {
  const at = await page.evaluate((name) => {
    const cell = [...document.querySelectorAll("#scoreboard td.name")].find((td) => td.textContent === name);
    const box = cell.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  }, name);
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await page.waitForTimeout(ms);
  await page.mouse.up();
  await page.waitForTimeout(50);
}

// Collects what the page's content-security policy refused, in
// window.policyViolations.
async function watchPolicy(page) {
  await page.addInitScript(() => {
    window.policyViolations = [];
    document.addEventListener("securitypolicyviolation", (event) =>
      window.policyViolations.push(`${event.violatedDirective}: ${event.blockedURI}`),
    );
  });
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

  const browser = await launchBrowser(workDir, { width: 1280, height: 800 });
  try {
    const page = await browser.newPage();
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    const streams = [];
    page.on("websocket", (socket) => streams.push(socket.url()));
    const consoleErrors = [];
    page.on("console", (message) => {
      if (message.type() === "error") consoleErrors.push(message.text());
    });
    await watchPolicy(page);
    await page.goto(address);
    await waitUntil(page, "both names are on the scoreboard", () => {
      const names = [...document.querySelectorAll("#scoreboard .name")].map((e) => e.textContent);
      return names.includes("Circler") && names.includes("Spinner");
    });
    assert.ok(streams.length > 0 && streams.every((url) => url.endsWith("/stream?compress=deflate-raw")), `the page takes the compressed stream: ${streams}`);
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

    // Both common screen sizes: nothing scrolls sideways, the field keeps
    // its aspect, the bars have their legend.
    for (const [width, height] of [
      [1280, 800],
      [1920, 1080],
    ]) {
      await page.setViewportSize({ width, height });
      await waitUntil(page, "the field is drawn at the new size", () => window.arenaViewer.drawn === window.arenaViewer.snapshot);
      await page.waitForTimeout(150);
      const layout = await layoutOf(page);
      assert.ok(layout.pageWidth <= layout.viewport, `no sideways scrolling at ${width}x${height}: ${JSON.stringify(layout)}`);
      assert.ok(layout.bodyWidth <= layout.viewport, `the body fits at ${width}x${height}: ${JSON.stringify(layout)}`);
      assert.ok(layout.sideOverflow <= 0, `the sidebar does not overflow at ${width}x${height}: ${JSON.stringify(layout)}`);
      assert.ok(Math.abs(layout.canvasAspect / layout.fieldAspect - 1) < 0.02, `the field keeps its aspect: ${JSON.stringify(layout)}`);
      await page.screenshot({ path: path.join(outputDir, `viewer-${width}x${height}.png`) });
    }
    const legend = await page.textContent("#legend");
    assert.match(legend, /health/);
    assert.match(legend, /energy/);
    assert.equal(await page.isVisible("#match-controls"), false, "a real-time match has no pause or step buttons");
    const icon = await page.evaluate(async () => {
      const response = await fetch("/favicon.ico");
      return { status: response.status, type: response.headers.get("content-type") };
    });
    assert.deepEqual(icon, { status: 200, type: "image/svg+xml" });

    // A real press on a row selects its robot however long it is held,
    // while snapshots keep coming (30 a second) and the rows update.
    const circlerId = await page.evaluate(() => window.arenaViewer.snapshot.robots.find((r) => r.name === "Circler").id);
    for (const ms of [30, 150, 400]) {
      await page.evaluate(() => window.arenaViewer.selected !== null && window.arenaViewer.select(window.arenaViewer.selected));
      const ticks = await page.evaluate(() => window.arenaViewer.snapshot.tick);
      await pressRow(page, "Circler", ms);
      assert.equal(await page.evaluate(() => window.arenaViewer.selected), circlerId, `a press held ${ms} ms selects`);
      if (ms >= 150) assert.ok((await page.evaluate(() => window.arenaViewer.snapshot.tick)) > ticks, "snapshots came during the press");
    }
    // Its events and its console stand out.
    await waitUntil(page, "Circler is selected", () => !document.getElementById("selected").hidden);
    assert.equal(await page.textContent("#selected-title"), "Circler");
    await waitUntil(page, "Circler's console is marked", () =>
      document.querySelector('.console[data-robot="circler"]')?.classList.contains("selected"),
    );
    await waitUntil(page, "Circler's taunt is among its events", () =>
      document.getElementById("selected-events").textContent.includes("round and round"),
    );
    // Its own debugging shapes stand out: those of its client's graphics link.
    await waitUntil(page, "Circler's shapes are highlighted", () => window.arenaViewer.highlightedShapes > 0);
    const ownShapes = await page.evaluate(() => {
      const s = window.arenaViewer.drawn;
      const circler = s.robots.find((r) => r.name === "Circler");
      return s.shapes.filter((shape) => (s.boardSlots || {})[String(shape.link)] === circler.slot).length;
    });
    assert.ok(ownShapes > 0, "the snapshot ties Circler's graphics link to its slot");
    // Clicking Spinner on the field selects it instead.
    const spinnerAt = await page.evaluate(() => {
      const canvas = document.getElementById("field");
      const spinner = window.arenaViewer.snapshot.robots.find((r) => r.name === "Spinner");
      const [px, py] = window.arenaViewer.canvasPixel(spinner.x, spinner.y);
      const ratio = canvas.width / canvas.clientWidth;
      const box = canvas.getBoundingClientRect();
      return { x: box.left + px / ratio, y: box.top + py / ratio };
    });
    await page.mouse.click(spinnerAt.x, spinnerAt.y);
    await waitUntil(page, "Spinner is selected", () => document.getElementById("selected-title").textContent === "Spinner");
    assert.equal(await page.evaluate(() => window.arenaViewer.selected), await page.evaluate(() => window.arenaViewer.snapshot.robots.find((r) => r.name === "Spinner").id));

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
    // Each client's console says how it ended, as the runner judged it.
    await waitUntil(page, "the consoles say how the clients ended", () => {
      const result = (label) => document.querySelector(`.console[data-robot="${label}"] summary`)?.dataset.result;
      return result("quitter") === "exited" && result("circler") === "stopped-at-end";
    });
    await waitUntil(page, "the scoreboard marks how Quitter's client ended", () =>
      document.querySelector('#scoreboard tr[data-result="exited"] .name')?.textContent === "Quitter",
    );
    // Once the arena has closed the stream of a match that is over, the page
    // says so and does not try again (each try would be an error in the
    // console), keeps the standings and offers what it received.
    await waitUntil(page, "the page says the match is over and the arena closed", () =>
      document.getElementById("status").textContent === "match over · arena closed",
    );
    const errorsAtClose = consoleErrors.length;
    await page.waitForTimeout(2500);
    assert.equal(await page.textContent("#status"), "match over · arena closed");
    assert.deepEqual(consoleErrors.slice(errorsAtClose), [], "no reconnection attempts after the end");
    assert.equal(await page.evaluate(() => document.getElementById("banner").hidden), false);
    assert.equal(await page.isVisible("#save-recording"), true);
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#save-recording")]);
    assert.match(download.suggestedFilename(), /^match-.*\.jsonl$/);
    const saved = readFileSync(await download.path(), "utf8").trim().split("\n").map((line) => JSON.parse(line));
    assert.ok(saved.length > 30, `the page kept the match (${saved.length} snapshots)`);
    assert.equal(saved[0].shapeChanges.full, true, "the first line holds every shape");
    assert.equal(saved.at(-1).standings.length, 3, "the last line has the standings");
    const keptOutcomes = saved.flatMap((line) => line.outcomes || []).map((o) => o.client).sort();
    assert.deepEqual(keptOutcomes, ["circler", "quitter", "spinner"], "how each client ended is kept");
    // It replays in the page, without the arena: the last frame is the end.
    await page.click("#replay-kept");
    await waitUntil(page, "the kept recording replays", (n) => window.arenaViewer.mode === "replay" && window.arenaViewer.replay.frames === n, saved.length);
    await page.evaluate((n) => window.arenaViewer.seek(n - 1), saved.length);
    assert.equal(await page.evaluate(() => window.arenaViewer.snapshot.standings.length), 3);
    assert.deepEqual(await page.evaluate(() => window.policyViolations), [], "the page keeps its content-security policy");
    assert.deepEqual(pageErrors, []);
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
  const browser = await launchBrowser(workDir, { width: 1280, height: 800 });
  try {
    const page = await browser.newPage();
    await page.goto(address);
    await waitUntil(page, "the recording is loaded", () => window.arenaViewer.replay.frames > 30);
    assert.equal(await page.textContent("#status"), "replay: match.jsonl", "the badge names the file");
    assert.equal(await page.isVisible("#skipped"), false, "a clean recording skips nothing");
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
    assert.equal(await local.textContent("#status"), "replay: short.jsonl");

    // Bad lines among the good ones are skipped and counted; the rest plays.
    const bad = [
      "not json at all",
      '{"type":"snapshot"}',
      '{"type":"something else","tick":3}',
      "[1, 2, 3]",
      '{"type":"snapshot","tick":1,"time":0,"field":{"width":1000,"height":1000},"clock":{"elapsed":"soon"},"robots":[]}',
    ];
    const mixed = path.join(workDir, "mixed.jsonl");
    const mixedLines = [];
    lines.slice(0, 40).forEach((line, k) => {
      mixedLines.push(line);
      if (k % 8 === 3) mixedLines.push(bad[(k - 3) / 8]);
    });
    // A torn last line, as a killed arena leaves it.
    writeFileSync(mixed, mixedLines.join("\n") + "\n" + lines[40].slice(0, 25));
    await local.setInputFiles("#file-picker", mixed);
    await waitUntil(local, "the mixed file is loaded", () => window.arenaViewer.replay.skipped > 0);
    const mixedState = await local.evaluate(() => window.arenaViewer.replay);
    assert.equal(mixedState.frames, 40);
    assert.equal(mixedState.skipped, bad.length + 1);
    assert.equal(await local.textContent("#skipped"), `${bad.length + 1} lines skipped`);
    assert.equal(await local.isVisible("#skipped"), true);
    await waitUntil(local, "the mixed recording plays", () => window.arenaViewer.replay.index > 0);
  } finally {
    await browser.close();
    await stop(arena);
  }
});

// A snapshot line of a generated recording: one robot going round, a shape
// on the first frame only (later frames say nothing changed), a console
// line every thousand frames.
function generatedFrame(i) {
  const a = i / 300;
  const frame = {
    type: "snapshot",
    tick: i,
    time: i / 30,
    field: { width: 1000, height: 1000 },
    clock: { started: true, over: false, elapsed: i / 30, limit: 0 },
    robots: [
      {
        id: 1, slot: 1, name: "Marathon", owner: "gen", colour: [200, 80, 40], state: "alive",
        x: 500 + 300 * Math.cos(a), y: 500 + 300 * Math.sin(a), heading: a, turret: a, sensor: a,
        fov: 1, range: 100, health: 100, energy: 50, capacity: 100, charge: 0, kills: 0, taunt: "",
      },
    ],
    deaths: [],
    munitions: [],
    standings: null,
  };
  if (i === 0) {
    frame.shapeChanges = {
      full: true,
      boards: [{ link: 1, set: [{ link: 1, id: 1, kind: "circle", x: 500, y: 500, radius: 40, colour: [0, 200, 200], alpha: 255, lineWidth: 2 }] }],
    };
  }
  if (i % 1000 === 0) frame.console = [{ robot: "marathon", slot: 1, time: i / 30, text: `mark ${i / 1000}` }];
  return JSON.stringify(frame);
}

test("replay: a gzip-compressed recording plays the frames of the plain one, served and picked", async () => {
  const lines = readFileSync(recording, "utf8").trim().split("\n");
  const packed = path.join(workDir, "match.jsonl.gz");
  writeFileSync(packed, gzipSync(readFileSync(recording)));
  const arena = start(arenaBinary, ["--replay", packed, "--http", "0"]);
  const [, address] = await arena.waitFor(/replaying .* at (http:\/\/\S+)/);
  const browser = await launchBrowser(workDir, { width: 1280, height: 800 });
  try {
    const page = await browser.newPage();
    await page.goto(address);
    await waitUntil(page, "the recording is loaded", (n) => window.arenaViewer.replay.frames === n, lines.length);
    assert.equal(await page.textContent("#status"), "replay: match.jsonl.gz");
    assert.equal(await page.isVisible("#skipped"), false, "a clean recording skips nothing");
    const shortPacked = path.join(workDir, "short.jsonl.gz");
    writeFileSync(shortPacked, gzipSync(lines.slice(0, 40).join("\n") + "\n"));
    await page.setInputFiles("#file-picker", shortPacked);
    await waitUntil(page, "the picked file is loaded", () => window.arenaViewer.replay.frames === 40);
    assert.equal(await page.textContent("#status"), "replay: short.jsonl.gz");
  } finally {
    await browser.close();
    await stop(arena);
  }
});

test("a recording of 200,000 frames loads, and seeking in it is quick", async () => {
  const frames = 200000;
  const file = path.join(workDir, "long.jsonl");
  const chunks = [];
  for (let i = 0; i < frames; i++) chunks.push(generatedFrame(i));
  writeFileSync(file, chunks.join("\n") + "\n");
  chunks.length = 0;

  const arena = start(arenaBinary, ["--replay", file, "--http", "0"]);
  const [, address] = await arena.waitFor(/replaying .* at (http:\/\/\S+)/);
  const browser = await launchBrowser(workDir, { width: 1280, height: 800 });
  try {
    const page = await browser.newPage();
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.goto(address);
    await waitUntil(page, "every frame is loaded", (n) => window.arenaViewer.replay.frames === n, frames, 90000);
    await page.evaluate(() => window.arenaViewer.pause());

    // Far ahead, then back to the middle: each seek rebuilds its frame, the
    // shapes and the consoles up to it; loosely timed (a shared machine).
    for (const index of [frames - 1, frames / 2, 12345]) {
      const result = await page.evaluate((index) => {
        const started = performance.now();
        window.arenaViewer.seek(index);
        const took = performance.now() - started;
        const s = window.arenaViewer.snapshot;
        const consoleText = document.querySelector('.console[data-robot="marathon"] pre').textContent;
        const lines = consoleText.split("\n");
        return { took, tick: s.tick, shapes: s.shapes.length, last: lines[lines.length - 1] };
      }, index);
      assert.equal(result.tick, index, "the frame sought is shown");
      assert.equal(result.shapes, 1, "the shape drawn on the first frame is still there");
      assert.equal(result.last, `mark ${Math.floor(index / 1000)}`, "the console ends with the last line up to the frame");
      assert.ok(result.took < 1000, `seeking to frame ${index} took ${result.took.toFixed(1)} ms`);
    }
    assert.equal(await page.textContent("#status"), "replay: long.jsonl");
    assert.deepEqual(pageErrors, []);
  } finally {
    await browser.close();
    await stop(arena);
  }
});

// A lockstep match of the same scripts and seed, with the page's buttons or
// without any page; the results file of each.
function lockstepArgs(results, extra) {
  return [
    "--robot-port", "0", "--graphics-port", "0", "--lockstep", "--seed", "5", "--time-limit", "30",
    "--results", results, ...extra, "--client", robotBinary, "--match",
    path.join(here, "robots", "loop.js"),
    path.join(here, "..", "..", "examples", "hunter.js"),
    path.join(here, "..", "..", "examples", "evader.js"),
  ];
}

// What must not change with pausing: the standings and how each client ended.
function outcomeOf(resultsFile) {
  const results = JSON.parse(readFileSync(resultsFile, "utf8"));
  return { standings: results.standings, clients: results.clients };
}

test("control: a lockstep match paused and stepped from the page ends as an unpaused one", async () => {
  const plainResults = path.join(workDir, "plain.json");
  const plain = start(arenaBinary, lockstepArgs(plainResults, []));
  assert.equal((await plain.exited).code, 0, plain.output);

  // The match (17.6 virtual seconds with this seed) runs from the arena's
  // start, so the browser is up first: on a busy machine its start alone
  // could take the match past the point the steps below need.
  const browser = await launchBrowser(workDir, { width: 1280, height: 800 });
  const controlledResults = path.join(workDir, "controlled.json");
  const arena = start(arenaBinary, lockstepArgs(controlledResults, ["--http", "0", "--control", "--speed", "2"]));
  try {
    const [, address] = await arena.waitFor(/viewer at (http:\/\/\S+)/);
    const page = await browser.newPage();
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.goto(address);
    await waitUntil(page, "the page has the match's buttons", () => window.arenaViewer.control !== null);
    assert.equal(await page.isVisible("#match-controls"), true);
    const tickRate = await page.evaluate(() => window.arenaViewer.control.tickRate);
    assert.ok(tickRate > 0);

    // The arena says where the clock stopped; the page shows that tick.
    const stoppedAt = async (what) => {
      await waitUntil(page, what, () => {
        const c = window.arenaViewer.control;
        return c.held === true && window.arenaViewer.snapshot.tick === c.tick;
      });
      return page.evaluate(() => window.arenaViewer.control.tick);
    };
    await page.click("#match-pause");
    const held = await stoppedAt("the match is paused");
    assert.equal(await page.textContent("#match-pause"), "Resume");
    // The clock stops: the tick shown stays put.
    await page.waitForTimeout(600);
    assert.equal(await page.evaluate(() => window.arenaViewer.snapshot.tick), held, "a paused clock stands still");
    await page.screenshot({ path: path.join(outputDir, "viewer-paused.png") });

    // One step is one tick, one second is tickRate ticks.
    await page.click("#match-step");
    assert.equal(await stoppedAt("the step is done"), held + 1, "a step is exactly one tick");
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.arenaViewer.snapshot.tick), held + 1, "the clock stops after the step");
    await page.click("#match-second");
    assert.equal(await stoppedAt("the second's steps are done"), held + 1 + tickRate, "a second is tickRate ticks");

    // The consoles are headed by the robots' names, the scripts' in small print.
    const heading = await page.evaluate(() => {
      const summary = document.querySelector('.console[data-robot="loop"] summary');
      return { name: summary.querySelector(".robot-name").textContent, script: summary.querySelector(".script").textContent, colour: summary.style.color };
    });
    const looper = await page.evaluate(() => window.arenaViewer.snapshot.robots.find((r) => r.name === "Looper"));
    assert.deepEqual(heading, { name: "Looper", script: "loop", colour: `rgb(${looper.colour.join(", ")})` });

    await page.selectOption("#match-speed", "4");
    await page.click("#match-pause");
    await waitUntil(page, "the match runs again", () => window.arenaViewer.control.paused === false);
    await waitUntil(page, "the match ends", () => !document.getElementById("banner").hidden, null, 60000);
    assert.equal(await page.evaluate(() => window.arenaViewer.control.speed), 4);
    assert.deepEqual(pageErrors, []);
  } finally {
    await browser.close();
  }
  assert.equal((await arena.exited).code, 0, arena.output);
  assert.deepEqual(outcomeOf(controlledResults), outcomeOf(plainResults), "pausing changed nothing of the match");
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
  const browser = await launchBrowser(workDir, { width: 1280, height: 800 });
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
