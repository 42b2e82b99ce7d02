// The viewer page's history and stream-keeping modules on their own, in node
// (no browser): what a robot did, read from two snapshots; the history up to
// a frame, read from a recording the same as built while playing; and the
// live stream kept as a recording that replays each frame's shapes, console
// lines and outcomes as they came. The page's modules are loaded as they
// are, from copies named .mjs (node reads a plain .js as CommonJS).
import { test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const scratch = mkdtempSync(path.join(os.tmpdir(), "page-modules-test-"));
async function load(name) {
  copyFileSync(path.join(here, "..", "..", "web", `${name}.js`), path.join(scratch, `${name}.mjs`));
  return import(pathToFileURL(path.join(scratch, `${name}.mjs`)));
}
const { eventsBetween, History, RecordingHistory } = await load("history");
const { StreamKeeper } = await load("stream_keeper");
const { Recording, ShapeState } = await load("recording");
rmSync(scratch, { recursive: true, force: true });

function robot(id, extra = {}) {
  return { id, name: `r${id}`, state: "alive", x: 100 * id, y: 100, health: 100, capacity: 0, range: 0, fov: 0, taunt: "", ...extra };
}

function frame(tick, robots, munitions = [], extra = {}) {
  return {
    type: "snapshot", tick, time: tick / 10, field: { width: 1000, height: 1000 },
    clock: { started: true, over: false, elapsed: tick / 10, limit: 0 }, robots, munitions, deaths: [], standings: null, ...extra,
  };
}

const texts = (events) => events.map((e) => `${e.robot}@${e.time}: ${e.text}`);

test("events between two snapshots", () => {
  const shot = { id: 9, shooter: 2, x: 105, y: 100 };
  const cases = [
    ["first sight: what it has and where it is", null, frame(1, [robot(1, { capacity: 50 })]), ["1@0.1: has a battery of 50", "1@0.1: is on the field"]],
    ["a robot new on a later snapshot entered", frame(1, []), frame(2, [robot(1)]), ["1@0.2: entered the field"]],
    ["a new munition is its shooter's shot", frame(1, [robot(2)]), frame(2, [robot(2)], [shot]), ["2@0.2: fired a shot"]],
    [
      "health lost goes to the shooter of the vanished munition nearest",
      frame(2, [robot(1), robot(2)], [shot, { id: 8, shooter: 1, x: 900, y: 900 }]),
      frame(3, [robot(1, { health: 80 }), robot(2)]),
      ["1@0.3: took a hit: −20.0 health from \u2068r2\u2069", "2@0.3: hit \u2068r1\u2069: −20.0 health"],
    ],
    ["destroyed", frame(3, [robot(1)]), frame(4, [robot(1, { state: "destroyed" })]), ["1@0.4: was destroyed"]],
    ["a snapshot not newer says nothing", frame(4, [robot(1)]), frame(4, [robot(1, { state: "destroyed" })]), []],
  ];
  for (const [what, before, after, wanted] of cases) assert.deepEqual(texts(eventsBetween(before, after)), wanted, what);
});

test("the history up to a frame, from a recording the same as while playing", () => {
  const frames = [frame(0, [])];
  for (let t = 1; t <= 40; t++) {
    const munitions = t % 4 === 0 ? [{ id: t, shooter: 1, x: 0, y: 0 }] : [];
    frames.push(frame(t, [robot(1), robot(2, { state: t >= 30 ? "destroyed" : "alive" })], munitions));
  }
  const played = new History();
  frames.forEach((f, k) => played.add(k, eventsBetween(k ? frames[k - 1] : null, f)));
  const recording = new Recording("test");
  for (const f of frames) recording.addLine(JSON.stringify(f));
  const read = new RecordingHistory(recording);
  for (const index of [40, 3, 29, 30, 12]) {
    read.readTo(index);
    for (const id of [1, 2]) assert.deepEqual(read.history.upTo(id, index), played.upTo(id, index), `robot ${id} at ${index}`);
  }
  assert.deepEqual(texts(played.upTo(2, 40)), ["2@0.1: entered the field", "2@3: was destroyed"]);
  assert.deepEqual(texts(played.upTo(2, 29)), ["2@0.1: entered the field"]);
  const shots = played.upTo(1, 40, 3);
  assert.equal(shots.length, 3, "the count bounds the newest kept");
  assert.deepEqual(shots.map((e) => e.frame), [32, 36, 40]);
});

test("the stream kept as a recording replays what came, frame by frame", () => {
  const c = (link, id, x) => ({ link, id, kind: "circle", x, y: 0, radius: 5 });
  // What the arena sent, in order, and the shapes a page showed at each
  // snapshot.
  const stream = [
    ["hello", { console: [{ robot: "a", slot: 1, time: 0, text: "before" }], outcomes: [] }],
    ["shapes", { full: true, boards: [{ link: 1, set: [c(1, 1, 10)] }] }],
    ["snapshot", frame(1, [robot(1)])],
    ["shapes", { boards: [{ link: 1, set: [c(1, 2, 20)] }] }],
    ["shapes", { boards: [{ link: 1, remove: [1] }, { link: 2, set: [c(2, 1, 30)] }] }],
    ["console", [{ robot: "a", slot: 1, time: 0.2, text: "one" }]],
    ["snapshot", frame(2, [robot(1)])],
    ["snapshot", frame(3, [robot(1)])],
    ["shapes", { boards: [{ link: 2, closed: true }] }],
    ["shapes", { full: true, boards: [{ link: 3, set: [c(3, 5, 50)] }] }],
    ["snapshot", frame(4, [robot(1)], [], { clock: { started: true, over: true, elapsed: 0.4, limit: 0 } })],
    ["snapshot", frame(4, [robot(1)], [], { clock: { started: true, over: true, elapsed: 0.4, limit: 0 } })],
    ["outcomes", [{ client: "a", slot: 1, result: "stopped-at-end", description: "ran to the end" }]],
    ["snapshot", frame(4, [robot(1)], [], { clock: { started: true, over: true, elapsed: 0.4, limit: 0 } })],
    ["snapshot", frame(4, [robot(1)], [], { clock: { started: true, over: true, elapsed: 0.4, limit: 0 } })],
  ];
  const keeper = new StreamKeeper();
  const live = new ShapeState();
  const shown = [];
  for (const [kind, message] of stream) {
    if (kind === "hello") keeper.hello(message);
    else if (kind === "shapes") {
      keeper.shapes(message);
      live.apply(message);
    } else if (kind === "console") keeper.consoleLines(message);
    else if (kind === "outcomes") keeper.outcomesOf(message);
    else {
      const before = keeper.lines.length;
      keeper.snapshot(message);
      if (keeper.lines.length > before) shown.push(live.all().map((s) => `${s.link}/${s.id}@${s.x}`));
    }
  }
  assert.equal(keeper.lines.length, 5, "the repeated last picture is kept once, and once more with the outcomes");
  const recording = new Recording("kept");
  for (const line of keeper.text().trim().split("\n")) recording.addLine(line);
  assert.equal(recording.frameCount, 5);
  assert.equal(recording.skipped, 0);
  for (let i = 0; i < 5; i++) {
    assert.deepEqual(recording.frameAt(i).shapes.map((s) => `${s.link}/${s.id}@${s.x}`), shown[i], `frame ${i}`);
  }
  assert.deepEqual(recording.consoleUpTo(4, 10).map((l) => l.text), ["before", "one"]);
  assert.deepEqual(recording.consoleBetween(0, 1).map((l) => l.text), ["one"]);
  assert.deepEqual(recording.outcomesBetween(3, 4).map((o) => o.result), ["stopped-at-end"]);
  // A new run starts afresh.
  keeper.hello({ console: [], outcomes: [] });
  assert.equal(keeper.empty, true);
});
