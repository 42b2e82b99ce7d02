// web/recording.js on its own, in node (no browser): the shape state kept
// from whole lists and from changes; which lines a recording keeps and
// skips; the frame of a time at the edges, with times that go backwards;
// every frame's shapes rebuilt from the checkpoints, in any seek order, the
// same as a replay from the start; the consoles between and up to frames;
// and reading a stream cut anywhere, mid-line and mid-character, with a
// torn last line and an overlong one; a gzip-compressed recording read to
// the same frames as its plain text, and one that breaks off. The page's own module is loaded as it
// is, from a copy named .mjs (node reads a plain .js as CommonJS).
import { test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import zlib from "node:zlib";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.join(here, "..", "..", "web", "recording.js");
const scratch = mkdtempSync(path.join(os.tmpdir(), "recording-test-"));
copyFileSync(source, path.join(scratch, "recording.mjs"));
const { ShapeState, Recording, readRecording } = await import(pathToFileURL(path.join(scratch, "recording.mjs")));
rmSync(scratch, { recursive: true, force: true });

// The least a drawable snapshot carries, and whatever else `extra` adds.
function snapshot(time, elapsed, extra = {}) {
  return JSON.stringify({
    type: "snapshot",
    time,
    clock: { elapsed },
    field: { width: 1000, height: 1000 },
    robots: [],
    ...extra,
  });
}

function circle(link, id, radius) {
  return { link, id, kind: "circle", radius };
}

// Shapes as comparable "link:id:radius" strings.
function keys(shapes) {
  return shapes.map((s) => `${s.link}:${s.id}:${s.radius}`);
}

test("shape state: changes, resets, closed boards and whole lists", () => {
  const state = new ShapeState();
  state.apply({ boards: [{ link: 2, set: [circle(2, 5, 1), circle(2, 1, 1)] }, { link: 1, set: [circle(1, 9, 1)] }] });
  assert.deepEqual(keys(state.all()), ["1:9:1", "2:1:1", "2:5:1"], "by link, then id");
  state.apply({ boards: [{ link: 2, set: [circle(2, 5, 7)], remove: [1] }] });
  assert.deepEqual(keys(state.all()), ["1:9:1", "2:5:7"], "replaced under its id, one removed");
  state.apply({ boards: [{ link: 1, reset: true, set: [circle(1, 3, 1)] }] });
  assert.deepEqual(keys(state.all()), ["1:3:1", "2:5:7"], "a reset board starts empty");
  state.apply({ boards: [{ link: 2, closed: true }] });
  assert.deepEqual(keys(state.all()), ["1:3:1"], "a closed board is gone");
  state.apply({ full: true, boards: [{ link: 4, set: [circle(4, 1, 2)] }] });
  assert.deepEqual(keys(state.all()), ["4:1:2"], "a full state replaces everything");
  state.apply({ boards: [null, 7, { link: 4, set: [null, "x"], remove: "nope" }] });
  assert.deepEqual(keys(state.all()), ["4:1:2"], "junk entries change nothing");
  state.take({ shapes: [circle(3, 2, 1), null, circle(1, 1, 1)] });
  assert.deepEqual(keys(state.all()), ["1:1:1", "3:2:1"], "a whole list replaces the state");
  state.take({ shapeChanges: { boards: [{ link: 1, remove: [1] }] } });
  assert.deepEqual(keys(state.all()), ["3:2:1"]);
  state.take({});
  assert.deepEqual(keys(state.all()), ["3:2:1"], "a frame without shapes keeps them");
});

test("recording: which lines are kept and which are skipped", () => {
  const recording = new Recording("r");
  const lines = [
    [snapshot(0, 0), true],
    ["", null], // blank lines are neither
    ["   ", null],
    ["not json", false],
    ['{"type":"snapshot"', false],
    [JSON.stringify({ type: "console", text: "x" }), false],
    [snapshot("1", 1), false],
    [JSON.stringify({ type: "snapshot", time: 1, field: { width: 1, height: 1 }, robots: [] }), false],
    [snapshot(1, 1, { field: { width: 0, height: 5 } }), false],
    [snapshot(1, 1, { robots: [{ x: 1, y: null }] }), false],
    [snapshot(1, 1, { robots: "none" }), false],
    [snapshot(1, 1, { shapes: "none" }), false],
    [snapshot(1, 1, { robots: [{ x: 1, y: 2 }], munitions: "x" }), true], // defaulted
    [snapshot(2, 2), true],
  ];
  let kept = 0;
  let skipped = 0;
  for (const [line, keep] of lines) {
    recording.addLine(line);
    if (keep === true) kept++;
    if (keep === false) skipped++;
    assert.equal(recording.frameCount, kept, line);
    assert.equal(recording.skipped, skipped, line);
  }
  assert.deepEqual(recording.frameAt(1).munitions, [], "a bad optional list is read as empty");
  assert.deepEqual(recording.frameAt(1).deaths, []);
});

test("recording: the frame of a time, at the edges and with times going back", () => {
  const recording = new Recording("r");
  // Recording times and match clocks; the third line's go back.
  const times = [
    [0.5, 0],
    [1.0, 0.5],
    [0.8, 0.25],
    [2.0, 1.5],
    [2.0, 1.5],
    [3.0, 2.5],
  ];
  for (const [t, e] of times) recording.addLine(snapshot(t, e));
  assert.deepEqual(
    [0, 1, 2, 3, 4, 5].map((i) => recording.timeOf(i)),
    [0.5, 1.0, 1.0, 2.0, 2.0, 3.0],
    "made non-decreasing"
  );
  assert.equal(recording.duration, 2.5);
  const byRecordingTime = [
    [-1, 0],
    [0.5, 0],
    [0.99, 0],
    [1.0, 2], // the last of equal times
    [1.5, 2],
    [2.0, 4],
    [3.0, 5],
    [99, 5],
  ];
  for (const [t, index] of byRecordingTime) assert.equal(recording.indexOfRecordingTime(t), index, `recording time ${t}`);
  const byMatchTime = [
    [-5, 0],
    [0, 0],
    [0.3, 0],
    [0.5, 2],
    [1.49, 2],
    [1.5, 4],
    [2.5, 5],
    [1e9, 5],
  ];
  for (const [t, index] of byMatchTime) assert.equal(recording.indexOfTime(t), index, `match time ${t}`);
});

// A small deterministic source for the generated recordings.
function lcg(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

// `count` frames of shape changes (sets, removals, resets, closed boards and
// now and then a full state), or of whole lists when `whole`.
function generated(count, seed, whole) {
  const random = lcg(seed);
  const truth = new ShapeState();
  const lines = [];
  for (let i = 0; i < count; i++) {
    const boards = [];
    for (let link = 1; link <= 3; link++) {
      const r = random();
      if (r < 0.02) boards.push({ link, closed: true });
      else if (r < 0.6) {
        const entry = { link, set: [], remove: [] };
        if (r < 0.05) entry.reset = true;
        for (let k = 0; k < 3; k++) entry.set.push(circle(link, Math.floor(random() * 12), i));
        if (random() < 0.5) entry.remove.push(Math.floor(random() * 12));
        boards.push(entry);
      }
    }
    const changes = { full: random() < 0.01, boards };
    truth.apply(changes);
    const extra = whole ? { shapes: truth.all().slice() } : { shapeChanges: changes };
    lines.push(snapshot(i * 0.02, i * 0.02, extra));
  }
  return lines;
}

// What each frame's shapes must be: the lines up to it replayed from the
// start.
function replayed(lines) {
  const state = new ShapeState();
  return lines.map((line) => {
    state.take(JSON.parse(line));
    return keys(state.all());
  });
}

test("recording: every frame's shapes, sought in any order, match a replay from the start", () => {
  for (const whole of [false, true]) {
    // Past two checkpoints (every 256 frames), and ending just after one.
    const lines = generated(2 * 256 + 3, whole ? 11 : 7, whole);
    const recording = new Recording("r");
    for (const line of lines) recording.addLine(line);
    const truth = replayed(lines);
    const random = lcg(5);
    const order = [
      ...lines.keys(), // forwards, one by one
      ...[...lines.keys()].reverse(), // backwards
      0, 255, 256, 257, 511, 512, 513, 514, 256, 255, 0, 513, // at and around the checkpoints
      ...Array.from({ length: 300 }, () => Math.floor(random() * lines.length)), // jumps
    ];
    for (const i of order) {
      assert.deepEqual(keys(recording.frameAt(i).shapes), truth[i], `${whole ? "whole lists" : "changes"}, frame ${i}`);
    }
  }
});

test("recording: console lines between frames and the last few of each robot", () => {
  const recording = new Recording("r");
  const consoles = [
    [{ robot: "a", slot: 1, time: 0, text: "a0" }],
    [],
    [
      { robot: "b", slot: 2, time: 0.2, text: "b0" },
      { robot: "a", slot: 1, time: 0.2, text: "a1" },
      null,
    ],
    [{ robot: "a", slot: 1, time: 0.3, text: "a2" }],
    [{ robot: 7, slot: 3, time: 0.4, text: 8 }],
  ];
  consoles.forEach((console, i) => recording.addLine(snapshot(i / 10, i / 10, { console })));
  const texts = (lines) => lines.map((l) => `${l.robot}:${l.text}`);
  assert.deepEqual(texts(recording.consoleBetween(-1, 0)), ["a:a0"], "up to the first frame");
  assert.deepEqual(texts(recording.consoleBetween(0, 2)), ["b:b0", "a:a1"], "after 0, up to 2");
  assert.deepEqual(texts(recording.consoleBetween(1, 1)), [], "nothing in an empty range");
  assert.deepEqual(texts(recording.consoleBetween(3, 4)), ["7:8"], "names and texts as strings");
  assert.deepEqual(texts(recording.consoleBetween(2, 99)), ["a:a2", "7:8"]);
  assert.deepEqual(texts(recording.consoleUpTo(3, 2)), ["b:b0", "a:a1", "a:a2"], "two of each, oldest first");
  assert.deepEqual(texts(recording.consoleUpTo(3, 1)), ["b:b0", "a:a2"]);
  assert.deepEqual(texts(recording.consoleUpTo(0, 5)), ["a:a0"]);
  assert.deepEqual(texts(recording.consoleUpTo(4, 0)), []);
});

// A stream giving `bytes` in the pieces `cuts` make.
function streamOf(bytes, cuts) {
  const pieces = [];
  let at = 0;
  for (const cut of [...cuts, bytes.length]) {
    pieces.push(bytes.slice(at, cut));
    at = cut;
  }
  return new ReadableStream({
    pull(controller) {
      if (pieces.length) controller.enqueue(pieces.shift());
      else controller.close();
    },
  });
}

test("reading a stream: cut anywhere, mid-line and mid-character, with a torn end", async () => {
  const lines = [
    snapshot(0, 0, { console: [{ robot: "ü", slot: 1, time: 0, text: "€ and 𝄞" }] }),
    "junk",
    snapshot(1, 1),
    snapshot(2, 2, { console: [{ robot: "ü", slot: 1, time: 2, text: "Ω" }] }),
  ];
  const text = lines.join("\n") + "\n" + snapshot(3, 3).slice(0, 20); // torn last line
  const bytes = new TextEncoder().encode(text);
  // Every single cut, and pieces of one byte.
  const cutsList = [[], ...Array.from({ length: bytes.length - 1 }, (_, k) => [k + 1]), Array.from({ length: bytes.length - 1 }, (_, k) => k + 1)];
  for (const cuts of cutsList) {
    const recording = await readRecording(streamOf(bytes, cuts), "cut");
    const where = `cut at ${cuts.length > 1 ? "every byte" : cuts}`;
    assert.equal(recording.frameCount, 3, where);
    assert.equal(recording.skipped, 2, `${where}: the junk line and the torn end`);
    assert.deepEqual(
      recording.consoleBetween(-1, 2).map((l) => `${l.robot}:${l.text}`),
      ["ü:€ and 𝄞", "ü:Ω"],
      where
    );
  }
  // A last line without its newline is still a frame.
  const whole = await readRecording(streamOf(new TextEncoder().encode(snapshot(0, 0) + "\n" + snapshot(1, 1)), [5]), "end");
  assert.equal(whole.frameCount, 2);
  assert.equal(whole.skipped, 0);
});

test("reading a stream: an overlong line is dropped as it comes, and the next line kept", async () => {
  const long = "x".repeat(16 * 1024 * 1024 + 10);
  const text = snapshot(0, 0) + "\n" + long + "\n" + snapshot(1, 1) + "\n";
  const bytes = new TextEncoder().encode(text);
  const cuts = [];
  for (let at = 1 << 20; at < bytes.length; at += 1 << 20) cuts.push(at);
  let reports = 0;
  const recording = await readRecording(streamOf(bytes, cuts), "long", () => reports++);
  assert.equal(recording.frameCount, 2);
  assert.equal(recording.skipped, 1);
  assert.equal(recording.timeOf(1), 1);
  assert.ok(reports >= 0);
});

test("reading a stream: a gzip-compressed recording gives the frames of its plain text", async () => {
  const lines = [];
  for (let i = 0; i < 400; i++) {
    const extra = { robots: [{ x: i, y: 2 * i }], console: i % 50 ? [] : [{ robot: "ü", slot: 1, time: i, text: `line ${i}` }] };
    if (i === 0) extra.shapeChanges = { full: true, boards: [{ link: 1, set: [circle(1, 1, 1)] }] };
    else if (i % 7 === 0) extra.shapeChanges = { boards: [{ link: 1, set: [circle(1, i, i)] }] };
    lines.push(snapshot(i / 30, i / 30, extra));
  }
  lines.splice(10, 0, "junk");
  const text = lines.join("\n") + "\n";
  const plainBytes = new TextEncoder().encode(text);
  const packed = new Uint8Array(zlib.gzipSync(plainBytes));
  const plain = await readRecording(streamOf(plainBytes, [100, 5000]), "plain");
  const frames = (recording) => Array.from({ length: recording.frameCount }, (_, i) => JSON.stringify(recording.frameAt(i)));
  // Whole, cut in the gzip header, after one byte, and in many pieces.
  for (const cuts of [[], [1], [2], [5, 11], Array.from({ length: 40 }, (_, k) => (k + 1) * 97)]) {
    const read = await readRecording(streamOf(packed, cuts), "packed");
    assert.equal(read.frameCount, 400, `cuts ${cuts.length}`);
    assert.equal(read.skipped, 1, "the junk line");
    assert.deepEqual(frames(read), frames(plain));
    assert.deepEqual(read.consoleBetween(-1, 400), plain.consoleBetween(-1, 400));
  }
  // Broken off (the arena was killed while writing): the lines before the
  // break are the plain text's, the lost end counts as skipped.
  const broken = await readRecording(streamOf(packed.slice(0, Math.floor(packed.length * 0.6)), [50]), "broken");
  assert.ok(broken.frameCount > 0 && broken.frameCount < 400, `${broken.frameCount} frames`);
  assert.ok(broken.skipped >= 2, "the junk line and the lost end");
  assert.deepEqual(frames(broken), frames(plain).slice(0, broken.frameCount));
  // Too short to tell: read as text.
  const tiny = await readRecording(streamOf(new Uint8Array([0x1f]), []), "tiny");
  assert.equal(tiny.frameCount, 0);
  assert.equal(tiny.skipped, 1);
  // A stream that fails itself still fails the reading.
  const failing = new ReadableStream({
    start(controller) {
      controller.enqueue(packed.slice(0, 100));
    },
    pull(controller) {
      controller.error(new Error("the download broke"));
    },
  });
  await assert.rejects(readRecording(failing, "failing"), /the download broke/);
});
