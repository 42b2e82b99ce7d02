// What each robot did, read from the difference between two snapshots (shots
// fired, hits taken and given, parts, taunts, entry and destruction), and
// kept per robot by frame, so that the history up to any frame of a
// recording can be shown after a seek, not only the history played through.

const EVENTS_SHOWN = 40; // per robot, newest last

// A robot's text set apart from the text around it (first strong isolate
// ... pop directional isolate), so that direction controls in a name or a
// taunt turn nothing outside it; for the canvas and for sentences. Elements
// that show such texts isolate them in the style sheet instead.
export function isolated(text) {
  return `\u2068${text}\u2069`;
}

export function fmt(value, digits = 0) {
  return Number(value).toFixed(digits);
}

export function robotLabel(robot) {
  return robot ? robot.name || `#${robot.id}` : "?";
}

// The events between two snapshots, oldest first: [{robot, time, text}].
// Shots are new munitions, hits are health lost (given by the shooter of
// the vanished munition nearest to the robot hit), parts are a changed
// battery or sensor, taunts a new taunt text. Without a snapshot before,
// every robot is seen for the first time.
export function eventsBetween(before, after) {
  const events = [];
  if (!after) return events;
  const firstSight = !before;
  if (firstSight) before = { tick: -1, robots: [], munitions: [] };
  if (after.tick <= before.tick) return events;
  const add = (robot, text) => events.push({ robot, time, text });
  const time = after.clock.elapsed;
  const was = new Map(before.robots.map((r) => [r.id, r]));
  const byId = new Map(after.robots.map((r) => [r.id, r]));
  const beforeShots = before.munitions || [];
  const afterShots = after.munitions || [];
  const oldShots = new Set(beforeShots.map((m) => m.id));
  const newShots = new Set(afterShots.map((m) => m.id));
  for (const m of afterShots) {
    if (!firstSight && !oldShots.has(m.id)) add(m.shooter, "fired a shot");
  }
  const vanished = beforeShots.filter((m) => !newShots.has(m.id));
  for (const robot of after.robots) {
    const old = was.get(robot.id);
    if (!old) {
      // First seen: what it has bought so far, and what it says.
      const parts = [];
      if (robot.capacity > 0) parts.push(`a battery of ${fmt(robot.capacity)}`);
      if (robot.range > 0) parts.push(`a sensor of range ${fmt(robot.range)}`);
      if (parts.length) add(robot.id, `has ${parts.join(" and ")}`);
      if (robot.taunt) add(robot.id, `taunted: “${isolated(robot.taunt)}”`);
      // A robot new on a later snapshot came onto the field since the one
      // before; on the first one seen it may have been there long.
      if (robot.state === "alive") add(robot.id, firstSight ? "is on the field" : "entered the field");
      if (robot.state === "destroyed") add(robot.id, "is destroyed");
      continue;
    }
    const lost = old.health - robot.health;
    if (lost > 0.005) {
      let shooter = null;
      let best = Infinity;
      for (const m of vanished) {
        const d = Math.hypot(m.x - old.x, m.y - old.y);
        if (d < best && m.shooter !== robot.id) {
          best = d;
          shooter = m.shooter;
        }
      }
      const by = shooter !== null ? ` from ${isolated(robotLabel(byId.get(shooter) || was.get(shooter)))}` : "";
      add(robot.id, `took a hit: −${fmt(lost, 1)} health${by}`);
      if (shooter !== null) add(shooter, `hit ${isolated(robotLabel(robot))}: −${fmt(lost, 1)} health`);
    }
    if (robot.capacity !== old.capacity && robot.capacity > 0) add(robot.id, `bought a battery of ${fmt(robot.capacity)}`);
    if ((robot.range !== old.range || robot.fov !== old.fov) && robot.range > 0) {
      add(robot.id, `bought a sensor: range ${fmt(robot.range)}, ${fmt((robot.fov * 180) / Math.PI)}°`);
    }
    if (robot.taunt && robot.taunt !== old.taunt) add(robot.id, `taunted: “${isolated(robot.taunt)}”`);
    if (robot.state !== old.state) {
      if (robot.state === "alive") add(robot.id, "entered the field");
      if (robot.state === "destroyed") add(robot.id, "was destroyed");
    }
  }
  return events;
}

// Each robot's events with the frame they happened at, frames added in
// order; with a limit, only that many of each robot's newest are kept (a
// live page runs for hours).
export class History {
  constructor(limit = Infinity) {
    this.byRobot = new Map(); // robot id -> [{frame, robot, time, text}]
    this.frames = 0; // frames taken so far
    this.limit = limit;
  }

  clear() {
    this.byRobot.clear();
    this.frames = 0;
  }

  add(frame, events) {
    for (const event of events) {
      let list = this.byRobot.get(event.robot);
      if (!list) {
        list = [];
        this.byRobot.set(event.robot, list);
      }
      list.push({ frame, robot: event.robot, time: event.time, text: event.text });
      if (list.length > 2 * this.limit) list.splice(0, list.length - this.limit);
    }
    this.frames = Math.max(this.frames, frame + 1);
  }

  // The robot's last events at or before `frame`, oldest first.
  upTo(robot, frame = Infinity, count = EVENTS_SHOWN) {
    const list = this.byRobot.get(robot);
    if (!list) return [];
    let lo = 0;
    let hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid].frame <= frame) lo = mid + 1;
      else hi = mid;
    }
    return list.slice(Math.max(0, lo - count), lo);
  }
}

// Reads a recording's frames in the background, a slice at a time, into a
// History; `progress` is called after each slice. A newer reading of
// another recording makes an older one stop.
export class RecordingHistory {
  constructor(recording, progress = () => {}) {
    this.recording = recording;
    this.history = new History();
    this.previous = null;
    this.stopped = false;
    this.progress = progress;
  }

  // Whether the events up to frame `index` are all read.
  covers(index) {
    return this.history.frames > index;
  }

  get done() {
    return this.history.frames >= this.recording.frameCount;
  }

  // Reads up to and including frame `index` now.
  readTo(index) {
    const lines = this.recording.lines;
    const last = Math.min(index, lines.length - 1);
    for (let k = this.history.frames; k <= last; k++) {
      let frame;
      try {
        frame = JSON.parse(lines[k]);
      } catch {
        frame = null;
      }
      if (frame && Array.isArray(frame.robots)) {
        this.history.add(k, eventsBetween(this.previous, frame));
        this.previous = frame;
      } else {
        this.history.frames = k + 1;
      }
    }
  }

  start(sliceFrames = 2000) {
    const step = () => {
      if (this.stopped || this.done) return;
      this.readTo(this.history.frames + sliceFrames - 1);
      this.progress(this);
      if (!this.done) setTimeout(step, 0);
    };
    setTimeout(step, 0);
  }

  stop() {
    this.stopped = true;
  }
}
