// The arena viewer page: draws the snapshots that the arena streams (or that a
// recording holds) on a canvas, keeps the scoreboard, the robots' consoles and
// the timeline beside it, and plays recordings with pause, seek and speed.
// The page only listens: it never sends anything to the arena.

const TAU = 2 * Math.PI;
const ROBOT_RADIUS = 10;
const CONSOLE_LINES = 300;
const RECONNECT_MS = 1000;

const $ = (id) => document.getElementById(id);
const canvas = $("field");
const ctx = canvas.getContext("2d");

const view = {
  mode: "live", // "live" or "replay"
  snapshot: null, // the state to draw
  drawn: null, // the state last drawn, with the scale it was drawn at
  scale: 1,
  dirty: true,
  showSensors: false,
  consoles: new Map(), // label -> {lines, element}
};

// ---- Geometry -------------------------------------------------------------

function field() {
  return view.snapshot ? view.snapshot.field : { width: 1000, height: 1000 };
}

// World units to CSS pixels of the canvas: origin bottom-left, y up.
function toScreen(x, y) {
  return [x * view.scale, (field().height - y) * view.scale];
}

function fitCanvas() {
  const wrap = $("field-wrap");
  const f = field();
  const scale = Math.max(0.05, Math.min(wrap.clientWidth / f.width, wrap.clientHeight / f.height));
  const width = Math.floor(f.width * scale);
  const height = Math.floor(f.height * scale);
  const ratio = window.devicePixelRatio || 1;
  if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    canvas.style.width = width + "px";
    canvas.style.height = height + "px";
  }
  view.scale = scale;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  view.dirty = true;
}

function rgba(colour, alpha = 255) {
  return `rgba(${colour[0]}, ${colour[1]}, ${colour[2]}, ${alpha / 255})`;
}

function cssColour(colour) {
  return `rgb(${colour[0]}, ${colour[1]}, ${colour[2]})`;
}

// ---- Drawing --------------------------------------------------------------

function drawGrid(f) {
  ctx.fillStyle = "#0e1116";
  ctx.fillRect(0, 0, f.width * view.scale, f.height * view.scale);
  ctx.strokeStyle = "#1d232b";
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let x = 100; x < f.width; x += 100) {
    ctx.moveTo(x * view.scale + 0.5, 0);
    ctx.lineTo(x * view.scale + 0.5, f.height * view.scale);
  }
  for (let y = 100; y < f.height; y += 100) {
    const [, sy] = toScreen(0, y);
    ctx.moveTo(0, sy + 0.5);
    ctx.lineTo(f.width * view.scale, sy + 0.5);
  }
  ctx.stroke();
}

function drawSensor(robot) {
  if (robot.range <= 0 || robot.fov <= 0) return;
  const [x, y] = toScreen(robot.x, robot.y);
  const r = robot.range * view.scale;
  ctx.fillStyle = rgba(robot.colour, 40);
  ctx.strokeStyle = rgba(robot.colour, 110);
  ctx.lineWidth = 1;
  ctx.beginPath();
  if (robot.fov >= TAU - 1e-6) {
    ctx.arc(x, y, r, 0, TAU);
  } else {
    // Screen angles run clockwise because y points down.
    ctx.moveTo(x, y);
    ctx.arc(x, y, r, -(robot.sensor + robot.fov / 2), -(robot.sensor - robot.fov / 2));
    ctx.closePath();
  }
  ctx.fill();
  ctx.stroke();
}

// A line width of 0 fills a circle or a rectangle; a line is at least one
// pixel wide. Widths are screen pixels, so thin debugging lines stay visible.
function drawShape(shape) {
  const colour = rgba(shape.colour, shape.alpha);
  const filled = shape.lineWidth <= 0 && shape.kind !== "line";
  ctx.strokeStyle = colour;
  ctx.fillStyle = colour;
  ctx.lineWidth = Math.max(1, shape.lineWidth);
  ctx.beginPath();
  const [x, y] = toScreen(shape.x, shape.y);
  if (shape.kind === "circle") {
    ctx.arc(x, y, Math.max(0, shape.radius) * view.scale, 0, TAU);
  } else if (shape.kind === "rectangle") {
    // The corner is (x, y); the rectangle extends along +x and +y of the
    // world, turned counter-clockwise by its rotation about that corner.
    ctx.save();
    ctx.translate(x, y);
    ctx.rotate(-shape.rotation);
    ctx.rect(0, -shape.height * view.scale, shape.width * view.scale, shape.height * view.scale);
    ctx.restore();
  } else {
    const [x2, y2] = toScreen(shape.x2, shape.y2);
    ctx.moveTo(x, y);
    ctx.lineTo(x2, y2);
  }
  if (filled) ctx.fill();
  else ctx.stroke();
}

function drawMunition(munition) {
  const [x, y] = toScreen(munition.x, munition.y);
  const tail = 8;
  ctx.strokeStyle = "rgba(255, 220, 120, 0.55)";
  ctx.lineWidth = 2;
  ctx.beginPath();
  ctx.moveTo(x, y);
  ctx.lineTo(x - munition.dx * tail, y + munition.dy * tail);
  ctx.stroke();
  ctx.fillStyle = "#ffe27a";
  ctx.beginPath();
  ctx.arc(x, y, 2.5, 0, TAU);
  ctx.fill();
}

function drawBar(x, y, width, fraction, colour) {
  ctx.fillStyle = "rgba(0, 0, 0, 0.6)";
  ctx.fillRect(x - width / 2, y, width, 4);
  ctx.fillStyle = colour;
  ctx.fillRect(x - width / 2, y, width * Math.max(0, Math.min(1, fraction)), 4);
}

function drawRobot(robot) {
  const [x, y] = toScreen(robot.x, robot.y);
  const r = Math.max(4, ROBOT_RADIUS * view.scale);
  ctx.fillStyle = cssColour(robot.colour);
  ctx.strokeStyle = "rgba(0, 0, 0, 0.7)";
  ctx.lineWidth = 1.5;
  ctx.beginPath();
  ctx.arc(x, y, r, 0, TAU);
  ctx.fill();
  ctx.stroke();

  // Heading: a white nose on the body's edge.
  const hx = Math.cos(robot.heading);
  const hy = -Math.sin(robot.heading);
  ctx.fillStyle = "#ffffff";
  ctx.beginPath();
  ctx.moveTo(x + hx * (r + 5), y + hy * (r + 5));
  ctx.lineTo(x + hx * r - hy * r * 0.45, y + hy * r + hx * r * 0.45);
  ctx.lineTo(x + hx * r + hy * r * 0.45, y + hy * r - hx * r * 0.45);
  ctx.closePath();
  ctx.fill();

  // Turret: a barrel from the body's middle.
  const tx = Math.cos(robot.turret);
  const ty = -Math.sin(robot.turret);
  ctx.strokeStyle = "#20242a";
  ctx.lineWidth = Math.max(2, r * 0.3);
  ctx.lineCap = "round";
  ctx.beginPath();
  ctx.moveTo(x + tx * r * 0.35, y + ty * r * 0.35);
  ctx.lineTo(x + tx * r * 1.5, y + ty * r * 1.5);
  ctx.stroke();
  ctx.lineCap = "butt";

  const barWidth = Math.max(24, r * 2.4);
  drawBar(x, y + r + 4, barWidth, robot.health / 100, "#4cc96b");
  drawBar(x, y + r + 10, barWidth, robot.capacity > 0 ? robot.energy / robot.capacity : 0, "#4a9be8");

  // The name goes above the robot, or below its bars near the top edge.
  const above = y - r - 40 >= 0;
  const nameBottom = above ? y - r - 4 : y + r + 30;
  ctx.fillStyle = "#e8ecf0";
  ctx.font = "12px system-ui, sans-serif";
  ctx.textAlign = "center";
  ctx.textBaseline = "bottom";
  ctx.fillText(robot.name || `#${robot.id}`, x, nameBottom);
  if (robot.taunt) drawTaunt(robot.taunt, x, above ? nameBottom - 16 : nameBottom + 22);
}

function drawTaunt(text, x, bottom) {
  ctx.font = "12px system-ui, sans-serif";
  const shown = text.length > 60 ? text.slice(0, 59) + "…" : text;
  const width = ctx.measureText(shown).width + 12;
  const left = Math.max(2, Math.min(x - width / 2, canvas.clientWidth - width - 2));
  const top = Math.max(2, bottom - 20);
  ctx.fillStyle = "rgba(255, 255, 255, 0.92)";
  ctx.beginPath();
  ctx.roundRect ? ctx.roundRect(left, top, width, 18, 6) : ctx.rect(left, top, width, 18);
  ctx.fill();
  ctx.fillStyle = "#15181d";
  ctx.textAlign = "left";
  ctx.textBaseline = "middle";
  ctx.fillText(shown, left + 6, top + 9);
}

function draw() {
  const s = view.snapshot;
  if (!s) return;
  fitCanvas();
  drawGrid(s.field);
  const onField = s.robots.filter((robot) => robot.state === "alive");
  if (view.showSensors) onField.forEach(drawSensor);
  s.shapes.forEach(drawShape);
  s.munitions.forEach(drawMunition);
  onField.forEach(drawRobot);
  view.drawn = { snapshot: s, scale: view.scale };
  view.dirty = false;
}

function frameLoop() {
  if (view.mode === "replay") replay.advance();
  if (view.dirty) draw();
  requestAnimationFrame(frameLoop);
}

// ---- Side panel -----------------------------------------------------------

function fmt(value, digits = 0) {
  return Number(value).toFixed(digits);
}

function cell(row, text, className) {
  const td = row.insertCell();
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

function ranked(s) {
  if (s.standings) {
    const byId = new Map(s.robots.map((robot) => [robot.id, robot]));
    return s.standings.map((st) => byId.get(st.id)).filter(Boolean);
  }
  const order = { alive: 0, building: 1, destroyed: 2 };
  return [...s.robots].sort(
    (a, b) => order[a.state] - order[b.state] || b.kills - a.kills || b.health - a.health || a.id - b.id,
  );
}

function updateScoreboard(s) {
  const body = $("scoreboard").tBodies[0];
  body.replaceChildren();
  for (const robot of ranked(s)) {
    const row = body.insertRow();
    row.className = robot.state;
    row.dataset.robot = robot.id;
    const swatch = document.createElement("span");
    swatch.className = "swatch";
    swatch.style.background = cssColour(robot.colour);
    row.insertCell().append(swatch);
    cell(row, robot.name || `#${robot.id}`, "name");
    cell(row, robot.owner);
    cell(row, String(robot.kills));
    cell(row, robot.state === "destroyed" ? "—" : fmt(robot.health));
    cell(row, robot.state === "destroyed" ? "—" : fmt(robot.energy));
  }
}

function updateBanner(s) {
  const banner = $("banner");
  if (!s.standings) {
    banner.hidden = true;
    banner.dataset.dismissed = "";
    return;
  }
  if (banner.dataset.dismissed === "yes") return;
  const body = $("final-standings").tBodies[0];
  body.replaceChildren();
  for (const st of s.standings) {
    const row = body.insertRow();
    cell(row, String(st.place));
    cell(row, st.name || `#${st.id}`);
    cell(row, st.owner);
    cell(row, String(st.kills));
    cell(row, fmt(st.health));
    cell(row, fmt(st.timeSurvived, 1) + " s");
  }
  banner.hidden = false;
}

function timelineLength(s) {
  if (view.mode === "replay") return Math.max(1, replay.duration);
  return Math.max(1, s.clock.limit > 0 ? s.clock.limit : s.clock.elapsed * 1.25);
}

function updateTimeline(s) {
  const length = timelineLength(s);
  $("timeline-progress").style.width = `${Math.min(100, (100 * s.clock.elapsed) / length)}%`;
  const marks = $("timeline-marks");
  const key = JSON.stringify(s.deaths) + length;
  if (marks.dataset.key === key) return;
  marks.dataset.key = key;
  marks.replaceChildren();
  for (const death of s.deaths) {
    const mark = document.createElement("div");
    mark.className = "death-mark";
    mark.style.left = `${Math.min(100, (100 * death.time) / length)}%`;
    const by = death.killer ? ` by ${death.killerName || "#" + death.killer}` : "";
    mark.title = `${fmt(death.time, 1)} s: ${death.name || "#" + death.robot} destroyed${by}`;
    mark.dataset.robot = death.robot;
    marks.append(mark);
  }
}

function consoleFor(label) {
  let entry = view.consoles.get(label);
  if (!entry) {
    const hint = $("consoles").querySelector(".hint");
    if (hint) hint.remove();
    const details = document.createElement("details");
    details.className = "console";
    details.open = true;
    details.dataset.robot = label;
    const summary = document.createElement("summary");
    summary.textContent = label;
    const pre = document.createElement("pre");
    details.append(summary, pre);
    $("consoles").append(details);
    entry = { lines: [], pre, summary };
    view.consoles.set(label, entry);
  }
  return entry;
}

function addConsoleLines(lines) {
  const touched = new Set();
  for (const line of lines || []) {
    const entry = consoleFor(String(line.robot));
    entry.lines.push(line.text);
    if (entry.lines.length > CONSOLE_LINES) entry.lines.splice(0, entry.lines.length - CONSOLE_LINES);
    touched.add(entry);
  }
  for (const entry of touched) {
    const atBottom = entry.pre.scrollTop + entry.pre.clientHeight >= entry.pre.scrollHeight - 4;
    entry.pre.textContent = entry.lines.join("\n");
    if (atBottom) entry.pre.scrollTop = entry.pre.scrollHeight;
  }
}

function clearConsoles() {
  view.consoles.clear();
  $("consoles").replaceChildren();
}

// Console labels come from the runner; tint the ones that name a robot.
function tintConsoles(s) {
  for (const [label, entry] of view.consoles) {
    const robot = s.robots.find((r) => r.name === label || r.name.toLowerCase() === label.toLowerCase());
    entry.summary.style.color = robot ? cssColour(robot.colour) : "";
  }
}

function show(s) {
  view.snapshot = s;
  view.dirty = true;
  $("clock").textContent = `${fmt(s.clock.elapsed, 1)} s`;
  updateScoreboard(s);
  updateBanner(s);
  updateTimeline(s);
  tintConsoles(s);
}

function setStatus(text, kind) {
  const status = $("status");
  status.textContent = text;
  status.className = `status ${kind}`;
}

// ---- Shapes ---------------------------------------------------------------

// The graphics shapes as the arena sends them: as changes, per board (see
// the arena's board cache), or, from arenas and recordings made before
// changes, as the whole list in every snapshot.
class ShapeState {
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
      if (entry.closed) {
        this.boards.delete(entry.link);
        continue;
      }
      let board = this.boards.get(entry.link);
      if (!board || entry.reset) {
        board = new Map();
        this.boards.set(entry.link, board);
      }
      for (const shape of entry.set || []) board.set(shape.id, shape);
      for (const id of entry.remove || []) board.delete(id);
    }
    this.stale = true;
  }

  // A snapshot's whole list: an older arena's or recording's format.
  replaceAll(shapes) {
    this.boards.clear();
    for (const shape of shapes) {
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
}

// A snapshot with its shapes: its own list when it has one (the older
// format), else the shapes that the changes so far have built.
function withShapes(snapshot, state) {
  if (Array.isArray(snapshot.shapes)) return snapshot;
  return Object.assign({}, snapshot, { shapes: state.all() });
}

// ---- Live stream ----------------------------------------------------------

const live = {
  socket: null,
  timer: 0,
  lastTick: -1,
  shapes: new ShapeState(),

  connect() {
    if (view.mode !== "live") return;
    const scheme = location.protocol === "https:" ? "wss" : "ws";
    const socket = new WebSocket(`${scheme}://${location.host}/stream`);
    live.socket = socket;
    socket.onopen = () => setStatus("live", "live");
    socket.onmessage = (event) => live.receive(event.data);
    socket.onclose = () => {
      if (live.socket !== socket) return;
      live.socket = null;
      if (view.mode !== "live") return;
      // The arena may be restarting: keep the last picture and try again.
      setStatus("reconnecting…", "down");
      live.timer = setTimeout(() => live.connect(), RECONNECT_MS);
    };
  },

  close() {
    clearTimeout(live.timer);
    if (live.socket) {
      const socket = live.socket;
      live.socket = null;
      socket.close();
    }
  },

  receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (message.type === "hello") {
      if (message.mode === "replay" && message.replay) {
        replay.fetch(message.replay);
        return;
      }
      clearConsoles();
      live.lastTick = -1;
      live.shapes.clear();
      addConsoleLines(message.console);
    } else if (message.type === "console") {
      addConsoleLines(message.lines);
    } else if (message.type === "shapes") {
      live.shapes.apply(message.changes);
    } else if (message.type === "snapshot") {
      if (message.tick < live.lastTick) clearConsoles(); // a new arena run
      live.lastTick = message.tick;
      show(withShapes(message, live.shapes));
    }
  },
};

// ---- Replay ---------------------------------------------------------------

const replay = {
  frames: [],
  index: 0,
  shownIndex: -1, // the frame whose console lines are on screen
  playing: true,
  speed: 1,
  clock: 0, // recording time at the play head, seconds
  lastWall: 0,
  duration: 0,
  shapes: new ShapeState(),
  shapesAt: -1, // the last frame whose shapes are applied to replay.shapes

  load(text, name) {
    const frames = [];
    for (const line of text.split("\n")) {
      if (!line.trim()) continue;
      try {
        const frame = JSON.parse(line);
        if (frame && frame.type === "snapshot") frames.push(frame);
      } catch {
        // A torn last line (the arena was killed while writing) is skipped.
      }
    }
    if (frames.length === 0) {
      setStatus(`no snapshots in ${name}`, "down");
      return;
    }
    live.close();
    view.mode = "replay";
    replay.frames = frames;
    replay.index = 0;
    replay.shownIndex = -1;
    replay.shapes.clear();
    replay.shapesAt = -1;
    replay.duration = Math.max(...frames.map((f) => f.clock.elapsed));
    const seek = $("seek");
    seek.max = String(frames.length - 1);
    $("replay-controls").hidden = false;
    setStatus(`replay: ${name}`, "replay");
    replay.seek(0);
    replay.setPlaying(true);
  },

  async fetch(url) {
    try {
      const response = await fetch(url, { cache: "no-store" });
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      replay.load(await response.text(), url);
    } catch (error) {
      setStatus(`cannot load ${url}: ${error.message}`, "down");
    }
  },

  // Shows frame i, with the console lines of every frame up to it.
  seek(i) {
    const index = Math.max(0, Math.min(replay.frames.length - 1, Math.round(i)));
    if (index > replay.index && replay.shownIndex === replay.index) {
      for (let k = replay.index + 1; k <= index; k++) addConsoleLines(replay.frames[k].console);
    } else {
      clearConsoles();
      for (let k = 0; k <= index; k++) addConsoleLines(replay.frames[k].console);
    }
    replay.index = index;
    replay.shownIndex = index;
    replay.clock = replay.frames[index].time;
    $("seek").value = String(index);
    $("frame-label").textContent = `${index + 1} / ${replay.frames.length}`;
    show(withShapes(replay.frames[index], replay.shapesUpTo(index)));
  },

  // The shapes at frame i: each frame holds the changes since the one
  // before, so going back starts again from the first.
  shapesUpTo(i) {
    if (i < replay.shapesAt) {
      replay.shapes.clear();
      replay.shapesAt = -1;
    }
    for (let k = replay.shapesAt + 1; k <= i; k++) {
      const frame = replay.frames[k];
      if (Array.isArray(frame.shapes)) replay.shapes.replaceAll(frame.shapes);
      else if (frame.shapeChanges) replay.shapes.apply(frame.shapeChanges);
    }
    replay.shapesAt = Math.max(replay.shapesAt, i);
    return replay.shapes;
  },

  seekTime(matchTime) {
    let best = 0;
    replay.frames.forEach((f, k) => {
      if (f.clock.elapsed <= matchTime) best = k;
    });
    replay.seek(best);
  },

  setPlaying(playing) {
    replay.playing = playing;
    replay.lastWall = performance.now();
    $("play").textContent = playing ? "Pause" : "Play";
  },

  // Moves the play head by the wall time since the last frame, at the speed.
  advance() {
    if (!replay.playing || replay.frames.length === 0) return;
    const now = performance.now();
    replay.clock += ((now - replay.lastWall) / 1000) * replay.speed;
    replay.lastWall = now;
    let i = replay.index;
    while (i + 1 < replay.frames.length && replay.frames[i + 1].time <= replay.clock) i++;
    if (i !== replay.index) {
      const clock = replay.clock;
      replay.seek(i);
      replay.clock = clock;
    }
    if (i === replay.frames.length - 1) replay.setPlaying(false);
  },
};

// ---- Controls -------------------------------------------------------------

$("sensor-toggle").addEventListener("change", (event) => {
  view.showSensors = event.target.checked;
  view.dirty = true;
});
$("file-picker").addEventListener("change", async (event) => {
  const file = event.target.files[0];
  if (file) replay.load(await file.text(), file.name);
});
$("play").addEventListener("click", () => {
  if (!replay.playing && replay.index === replay.frames.length - 1) replay.seek(0);
  replay.setPlaying(!replay.playing);
});
$("seek").addEventListener("input", (event) => replay.seek(Number(event.target.value)));
$("speed").addEventListener("change", (event) => {
  replay.speed = Number(event.target.value) || 1;
});
$("timeline").addEventListener("click", (event) => {
  if (view.mode !== "replay" || !view.snapshot) return;
  const box = event.currentTarget.getBoundingClientRect();
  replay.seekTime(((event.clientX - box.left) / box.width) * timelineLength(view.snapshot));
});
$("banner-close").addEventListener("click", () => {
  $("banner").hidden = true;
  $("banner").dataset.dismissed = "yes";
});
new ResizeObserver(() => {
  view.dirty = true;
}).observe($("field-wrap"));

// What tests and curious players can read: the state on screen and where a
// world point lands in the canvas's own pixels.
window.arenaViewer = {
  get mode() {
    return view.mode;
  },
  get snapshot() {
    return view.snapshot;
  },
  get drawn() {
    return view.drawn && view.drawn.snapshot;
  },
  canvasPixel(x, y) {
    const [sx, sy] = toScreen(x, y);
    const ratio = canvas.width / canvas.clientWidth || 1;
    return [Math.round(sx * ratio), Math.round(sy * ratio)];
  },
  get replay() {
    return { frames: replay.frames.length, index: replay.index, playing: replay.playing };
  },
  seek: (i) => replay.seek(i),
  pause: () => replay.setPlaying(false),
};

const wanted = new URLSearchParams(location.search).get("replay");
if (wanted) {
  view.mode = "replay";
  replay.fetch(wanted);
} else {
  live.connect();
}
requestAnimationFrame(frameLoop);
