// A recording of a match, as the viewer page plays it: read line by line
// from a stream (a fetched response or a picked file), so that neither the
// whole text nor every parsed frame is held at once, and indexed so that
// finding the frame of a time, and rebuilding the state at any frame, costs
// the same at the start of a three-hour recording as at its end.
//
// Each kept line is a snapshot. Its shapes are either listed whole (older
// recordings) or given as changes since the line before ("shapeChanges",
// with `full` for a complete state). To rebuild a frame the shapes are
// restored from the nearest checkpoint at or before it, taken while loading,
// and the few changes after it applied. Lines that are not JSON, or not a
// snapshot this page can draw, are skipped and counted.
//
// A recording may be gzip-compressed (the arena writes *.jsonl.gz): it is
// told by its first two bytes, which no line of text starts with, and read
// through the browser's own DecompressionStream.

// Frames between two shape checkpoints: a seek parses at most this many lines.
const CHECKPOINT_FRAMES = 256;
// Console lines walked back at most when rebuilding the consoles of a frame.
const CONSOLE_WALK_LIMIT = 20000;
// A longer line is no recording's: it is dropped as it comes, not gathered.
const MAX_LINE_CHARS = 16 * 1024 * 1024;

// The graphics shapes of every board, kept from a full list or from changes.
export class ShapeState {
  constructor() {
    this.boards = new Map(); // link -> Map(id -> shape)
    this.list = [];
    this.stale = false;
  }

  clear() {
    this.boards.clear();
    this.list = [];
    this.stale = false;
  }

  apply(changes) {
    if (!changes || !Array.isArray(changes.boards)) return;
    if (changes.full) this.boards.clear();
    for (const entry of changes.boards) {
      if (!entry || typeof entry !== "object") continue;
      if (entry.closed) {
        this.boards.delete(entry.link);
        continue;
      }
      let board = this.boards.get(entry.link);
      if (!board || entry.reset) {
        board = new Map();
        this.boards.set(entry.link, board);
      }
      for (const shape of Array.isArray(entry.set) ? entry.set : []) {
        if (shape && typeof shape === "object") board.set(shape.id, shape);
      }
      for (const id of Array.isArray(entry.remove) ? entry.remove : []) board.delete(id);
    }
    this.stale = true;
  }

  replaceAll(shapes) {
    this.boards.clear();
    for (const shape of shapes) {
      if (!shape || typeof shape !== "object") continue;
      if (!this.boards.has(shape.link)) this.boards.set(shape.link, new Map());
      this.boards.get(shape.link).set(shape.id, shape);
    }
    this.stale = true;
  }

  // Every shape, by link then id, as a snapshot lists them.
  all() {
    if (this.stale) {
      const links = [...this.boards.keys()].sort((a, b) => a - b);
      this.list = [];
      for (const link of links) {
        const board = this.boards.get(link);
        const ids = [...board.keys()].sort((a, b) => a - b);
        for (const id of ids) this.list.push(board.get(id));
      }
      this.stale = false;
    }
    return this.list;
  }

  // Applies what one recorded snapshot says about the shapes.
  take(frame) {
    if (Array.isArray(frame.shapes)) this.replaceAll(frame.shapes);
    else if (frame.shapeChanges) this.apply(frame.shapeChanges);
  }
}

// A growable array of doubles (or ints) without a copy per push.
class NumberColumn {
  constructor(Type) {
    this.Type = Type;
    this.data = new Type(1024);
    this.length = 0;
  }

  push(value) {
    if (this.length === this.data.length) {
      const bigger = new this.Type(this.data.length * 2);
      bigger.set(this.data);
      this.data = bigger;
    }
    this.data[this.length++] = value;
  }

  at(i) {
    return this.data[i];
  }

  // In a non-decreasing column: the first index whose value is above
  // `value`, or the length when there is none.
  firstAbove(value) {
    let lo = 0;
    let hi = this.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.data[mid] <= value) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // The last index whose value is at most `value`; 0 when there is none.
  lastAtMost(value) {
    return Math.max(0, this.firstAbove(value) - 1);
  }
}

function finite(value) {
  return typeof value === "number" && Number.isFinite(value);
}

// Whether a parsed line is a snapshot with what drawing it needs. The
// optional lists get their empty default.
function asSnapshot(frame) {
  if (!frame || typeof frame !== "object" || frame.type !== "snapshot") return null;
  if (!finite(frame.time) || !frame.clock || !finite(frame.clock.elapsed)) return null;
  if (!frame.field || !(frame.field.width > 0) || !(frame.field.height > 0)) return null;
  if (!Array.isArray(frame.robots)) return null;
  if (frame.robots.some((r) => !r || typeof r !== "object" || !finite(r.x) || !finite(r.y))) return null;
  for (const list of ["munitions", "deaths"]) {
    if (!Array.isArray(frame[list])) frame[list] = [];
  }
  if (frame.shapes !== undefined && !Array.isArray(frame.shapes)) return null;
  return frame;
}

export class Recording {
  constructor(name) {
    this.name = name;
    this.lines = []; // the text of every kept frame
    this.times = new NumberColumn(Float64Array); // recording time, made non-decreasing
    this.elapsed = new NumberColumn(Float64Array); // match clock, made non-decreasing
    this.duration = 0; // the match clock's largest value
    this.skipped = 0; // lines that were not a drawable snapshot
    this.consoleFrames = new NumberColumn(Int32Array); // frame of each console line
    this.consoleLines = []; // {robot, slot, time, text}
    this.outcomeFrames = []; // frame of each outcome, non-decreasing
    this.outcomes = []; // {client, slot, result, description, time}: at most a few per client
    this.checkpoints = []; // shapes after frame k * CHECKPOINT_FRAMES
    this.loadShapes = new ShapeState();
    this.cache = { index: -1, shapes: new ShapeState() };
  }

  get frameCount() {
    return this.lines.length;
  }

  // Takes one line of the file (without its newline).
  addLine(text) {
    if (!text.trim()) return;
    let frame;
    try {
      frame = asSnapshot(JSON.parse(text));
    } catch {
      frame = null;
    }
    if (!frame) {
      this.skipped++;
      return;
    }
    const index = this.lines.length;
    this.lines.push(text);
    const lastTime = index > 0 ? this.times.at(index - 1) : -Infinity;
    const lastElapsed = index > 0 ? this.elapsed.at(index - 1) : -Infinity;
    this.times.push(Math.max(lastTime, frame.time));
    this.elapsed.push(Math.max(lastElapsed, frame.clock.elapsed));
    this.duration = Math.max(this.duration, frame.clock.elapsed);
    for (const line of Array.isArray(frame.console) ? frame.console : []) {
      if (!line || typeof line !== "object") continue;
      this.consoleFrames.push(index);
      this.consoleLines.push({ robot: String(line.robot), slot: line.slot, time: line.time, text: String(line.text) });
    }
    for (const outcome of Array.isArray(frame.outcomes) ? frame.outcomes : []) {
      if (!outcome || typeof outcome !== "object" || typeof outcome.result !== "string") continue;
      this.outcomeFrames.push(index);
      this.outcomes.push(outcome);
    }
    this.loadShapes.take(frame);
    if (index % CHECKPOINT_FRAMES === 0) this.checkpoints.push(this.loadShapes.all().slice());
  }

  // The recording time of frame i.
  timeOf(i) {
    return this.times.at(i);
  }

  // The last frame at or before recording time t.
  indexOfRecordingTime(t) {
    return this.times.lastAtMost(t);
  }

  // The last frame whose match clock is at or before t.
  indexOfTime(matchTime) {
    return this.elapsed.lastAtMost(matchTime);
  }

  // Frame i as a snapshot with its whole list of shapes.
  frameAt(i) {
    const frame = JSON.parse(this.lines[i]);
    asSnapshot(frame);
    const cache = this.cache;
    if (!(cache.index >= 0 && cache.index <= i && i - cache.index <= CHECKPOINT_FRAMES)) {
      const c = Math.floor(i / CHECKPOINT_FRAMES);
      cache.shapes.replaceAll(this.checkpoints[c]);
      cache.index = c * CHECKPOINT_FRAMES;
    }
    for (let k = cache.index + 1; k <= i; k++) cache.shapes.take(k === i ? frame : JSON.parse(this.lines[k]));
    cache.index = i;
    return Object.assign(frame, { shapes: cache.shapes.all() });
  }

  // The console lines of frames after `from` up to `to`, oldest first.
  consoleBetween(from, to) {
    const out = [];
    for (let k = this.consoleFrames.firstAbove(from); k < this.consoleLines.length && this.consoleFrames.at(k) <= to; k++) {
      out.push(this.consoleLines[k]);
    }
    return out;
  }

  // How clients ended in frames after `from` up to `to`, oldest first.
  outcomesBetween(from, to) {
    return this.outcomes.filter((_, k) => this.outcomeFrames[k] > from && this.outcomeFrames[k] <= to);
  }

  // The last `perRobot` console lines of each robot up to frame i, oldest
  // first; the walk back is bounded, so a very chatty robot can hide a
  // quiet one's oldest lines.
  consoleUpTo(i, perRobot) {
    const last = this.consoleFrames.firstAbove(i) - 1;
    const counts = new Map();
    const out = [];
    for (let k = last; k >= 0 && last - k < CONSOLE_WALK_LIMIT; k--) {
      const line = this.consoleLines[k];
      const n = counts.get(line.robot) || 0;
      if (n >= perRobot) continue;
      counts.set(line.robot, n + 1);
      out.push(line);
    }
    return out.reverse();
  }
}

// The first bytes of gzip data.
const GZIP_MAGIC = [0x1f, 0x8b];

// `stream`'s bytes as text bytes: as they are, or decompressed when they are
// gzip data. `source.failed` tells afterwards whether `stream` itself failed
// (a broken download), as against data that does not decompress.
async function textBytes(stream, source) {
  const reader = stream.getReader();
  const head = [];
  let length = 0;
  let ended = false;
  const take = async () => {
    try {
      return await reader.read();
    } catch (error) {
      source.failed = true;
      throw error;
    }
  };
  while (length < GZIP_MAGIC.length && !ended) {
    const { value, done } = await take();
    if (done) ended = true;
    else if (value.length) {
      head.push(value);
      length += value.length;
    }
  }
  const first = (i) => {
    for (const chunk of head) {
      if (i < chunk.length) return chunk[i];
      i -= chunk.length;
    }
    return -1;
  };
  // The bytes read so far, then the rest of the stream.
  const whole = new ReadableStream({
    async pull(controller) {
      if (head.length) return controller.enqueue(head.shift());
      if (ended) return controller.close();
      const { value, done } = await take();
      if (done) controller.close();
      else controller.enqueue(value);
    },
    cancel(reason) {
      return reader.cancel(reason);
    },
  });
  const compressed = GZIP_MAGIC.every((byte, i) => first(i) === byte);
  return compressed ? whole.pipeThrough(new DecompressionStream("gzip")) : whole;
}

// Reads a recording from a stream of bytes, plain or gzip-compressed, line
// by line. `progress` is called now and then with the recording so far.
export async function readRecording(stream, name, progress = () => {}) {
  const recording = new Recording(name);
  const source = { failed: false };
  const reader = (await textBytes(stream, source)).getReader();
  const decoder = new TextDecoder();
  let partial = "";
  let discarding = false;
  let lastReport = performance.now();
  for (;;) {
    let value;
    let done;
    try {
      ({ value, done } = await reader.read());
    } catch (error) {
      // Compressed data that breaks off (the arena was killed while writing)
      // ends the recording where it breaks: the lines before are kept, the
      // lost end counts as one skipped line.
      if (source.failed) throw error;
      recording.skipped++;
      value = undefined;
      done = true;
    }
    const text = done ? decoder.decode() : decoder.decode(value, { stream: true });
    let start = 0;
    let chunk = partial + text;
    if (discarding) {
      // The rest of an overlong line, up to its newline.
      const end = chunk.indexOf("\n");
      if (end < 0) chunk = "";
      else {
        chunk = chunk.slice(end + 1);
        discarding = false;
      }
    }
    for (let end = chunk.indexOf("\n"); end >= 0; end = chunk.indexOf("\n", start)) {
      recording.addLine(chunk.slice(start, end));
      start = end + 1;
    }
    partial = chunk.slice(start);
    if (partial.length > MAX_LINE_CHARS) {
      recording.skipped++;
      partial = "";
      discarding = true;
    }
    if (done) break;
    if (performance.now() - lastReport > 250) {
      lastReport = performance.now();
      progress(recording);
    }
  }
  // A torn last line (the arena was killed while writing) counts as skipped.
  recording.addLine(partial);
  return recording;
}
