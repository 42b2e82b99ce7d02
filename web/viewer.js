// The arena viewer page: draws the snapshots that the arena streams (or that a
// recording holds) on a canvas, keeps the scoreboard, the robots' consoles and
// the timeline beside it, and plays recordings with pause, seek and speed.
// The page only listens, except that an arena started with --control takes
// pause, step and speed requests for its lockstep match from a local page.
import { readRecording, ShapeState } from "./recording.js";
import { canInflate, DEFLATE_QUERY, StreamInflater } from "./stream_inflate.js";

const TAU = 2 * Math.PI;
const ROBOT_RADIUS = 10;
const CONSOLE_LINES = 300;
const EVENTS_KEPT = 40; // per robot
const EVENT_REPLAY_FRAMES = 150; // frames before a seek's target read for its events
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
  selected: null, // the id of the robot the player follows
  events: new Map(), // robot id -> its recent events, newest last
  previous: null, // the snapshot before the one shown, for the events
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

// The selected robot's own drawing stands out: the shapes of its client's
// graphics link (the arena names each link's slot) in full, the others faint.
function drawShapes(s) {
  const chosen = s.robots.find((robot) => robot.id === view.selected);
  const slots = s.boardSlots || {};
  const ownSlot = chosen && chosen.slot;
  const own = (shape) => ownSlot !== undefined && slots[String(shape.link)] === ownSlot;
  view.highlightedShapes = 0;
  if (ownSlot === undefined || !s.shapes.some(own)) {
    s.shapes.forEach(drawShape);
    return;
  }
  ctx.save();
  ctx.globalAlpha = 0.25;
  s.shapes.filter((shape) => !own(shape)).forEach(drawShape);
  ctx.restore();
  ctx.save();
  ctx.shadowColor = "rgba(255, 255, 255, 0.9)";
  ctx.shadowBlur = 6;
  for (const shape of s.shapes.filter(own)) {
    drawShape(shape);
    view.highlightedShapes += 1;
  }
  ctx.restore();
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
  ctx.fillText(isolated(robot.name || `#${robot.id}`), x, nameBottom);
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
  ctx.fillText(isolated(shown), left + 6, top + 9);
}

// A ring around the robot the player follows.
function drawSelection(robot) {
  const [x, y] = toScreen(robot.x, robot.y);
  ctx.strokeStyle = "#ffffff";
  ctx.lineWidth = 2;
  ctx.setLineDash([4, 3]);
  ctx.beginPath();
  ctx.arc(x, y, Math.max(4, ROBOT_RADIUS * view.scale) + 7, 0, TAU);
  ctx.stroke();
  ctx.setLineDash([]);
}

function draw() {
  const s = view.snapshot;
  if (!s) return;
  fitCanvas();
  drawGrid(s.field);
  const onField = s.robots.filter((robot) => robot.state === "alive");
  if (view.showSensors) onField.forEach(drawSensor);
  drawShapes(s);
  s.munitions.forEach(drawMunition);
  onField.forEach(drawRobot);
  const chosen = onField.find((robot) => robot.id === view.selected);
  if (chosen) drawSelection(chosen);
  view.drawn = { snapshot: s, scale: view.scale };
  view.dirty = false;
}

function frameLoop() {
  if (view.mode === "replay") replay.advance();
  if (view.dirty) draw();
  requestAnimationFrame(frameLoop);
}

// ---- Side panel -----------------------------------------------------------

// A robot's text set apart from the text around it (first strong isolate
// ... pop directional isolate), so that direction controls in a name or a
// taunt turn nothing outside it; for the canvas and for sentences. Elements
// that show such texts isolate them in the style sheet instead.
function isolated(text) {
  return `\u2068${text}\u2069`;
}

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

// The console (match client) whose label names this robot, if any.
function clientOf(robot) {
  for (const [label, entry] of view.consoles) {
    if (robot.name === label || robot.name.toLowerCase() === label.toLowerCase()) return { label, entry };
  }
  return null;
}

function updateScoreboard(s) {
  const body = $("scoreboard").tBodies[0];
  body.replaceChildren();
  const shown = new Set();
  for (const robot of ranked(s)) {
    const row = body.insertRow();
    row.className = robot.state;
    row.dataset.robot = robot.id;
    const swatch = document.createElement("span");
    swatch.className = "swatch";
    swatch.style.background = cssColour(robot.colour);
    row.insertCell().append(swatch);
    const nameCell = cell(row, robot.name || `#${robot.id}`, "name");
    const client = clientOf(robot);
    if (client) {
      shown.add(client.label);
      if (client.entry.outcome) {
        nameCell.title = client.entry.outcome.text;
        row.dataset.result = client.entry.outcome.result;
      }
    }
    cell(row, robot.owner);
    cell(row, String(robot.kills));
    cell(row, robot.state === "destroyed" ? "—" : fmt(robot.health));
    cell(row, robot.state === "destroyed" ? "—" : fmt(robot.energy));
  }
  // Clients without a robot on the board (never connected, never entered,
  // stopped early) still show how they ended.
  for (const [label, entry] of view.consoles) {
    if (shown.has(label) || !entry.outcome) continue;
    const row = body.insertRow();
    row.className = "client-outcome";
    row.dataset.result = entry.outcome.result;
    row.insertCell();
    cell(row, label, "name");
    const text = cell(row, entry.outcome.text);
    text.colSpan = 4;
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
    const by = death.killer ? ` by ${isolated(death.killerName || "#" + death.killer)}` : "";
    mark.title = `${fmt(death.time, 1)} s: ${isolated(death.name || "#" + death.robot)} destroyed${by}`;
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
    const name = document.createElement("span");
    name.className = "robot-name";
    name.textContent = label;
    const script = document.createElement("span");
    script.className = "script";
    // How the client ended, once the runner says so.
    const ending = document.createElement("span");
    ending.className = "ending";
    summary.append(name, script, ending);
    const pre = document.createElement("pre");
    details.append(summary, pre);
    $("consoles").append(details);
    entry = { lines: [], pre, summary, name, script, ending, label, slot: undefined, details };
    view.consoles.set(label, entry);
  }
  return entry;
}

// How clients ended, from the runner's own "outcome" messages (or a
// recording's "outcomes"): never read from console text, which a robot
// writes as it likes.
function addOutcomes(outcomes) {
  let changed = false;
  for (const outcome of Array.isArray(outcomes) ? outcomes : []) {
    if (!outcome || typeof outcome !== "object" || typeof outcome.result !== "string") continue;
    const entry = consoleFor(String(outcome.client));
    if (outcome.slot !== undefined) entry.slot = outcome.slot;
    const text = String(outcome.description ?? "");
    entry.outcome = { result: outcome.result, text };
    entry.ending.textContent = `: ${text}`;
    entry.summary.dataset.result = outcome.result;
    changed = true;
  }
  if (!changed) return;
  view.dirty = true;
  if (view.snapshot) updateScoreboard(view.snapshot);
}

function addConsoleLines(lines) {
  const touched = new Set();
  for (const line of lines || []) {
    const entry = consoleFor(String(line.robot));
    if (line.slot !== undefined) entry.slot = line.slot;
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

// A console's label is the runner's name for the client (its script's);
// the console is headed by the name and colour of the robot of the same
// slot, or of the same name in an arena that sends no slots.
function robotOfConsole(s, entry) {
  if (entry.slot !== undefined) {
    const bySlot = s.robots.find((r) => r.slot === entry.slot);
    if (bySlot) return bySlot;
  }
  const label = entry.label.toLowerCase();
  return s.robots.find((r) => r.name && r.name.toLowerCase() === label);
}

function headConsoles(s) {
  for (const entry of view.consoles.values()) {
    const robot = robotOfConsole(s, entry);
    const name = robot ? robot.name || `#${robot.id}` : entry.label;
    if (entry.name.textContent !== name) entry.name.textContent = name;
    const script = robot && name !== entry.label ? entry.label : "";
    if (entry.script.textContent !== script) entry.script.textContent = script;
    entry.summary.style.color = robot ? cssColour(robot.colour) : "";
    entry.robot = robot ? robot.id : null;
    entry.details.classList.toggle("selected", robot !== undefined && robot.id === view.selected);
    entry.details.dataset.name = name;
  }
}

// ---- What a robot did --------------------------------------------------------

function addEvent(id, time, text) {
  let list = view.events.get(id);
  if (!list) {
    list = [];
    view.events.set(id, list);
  }
  list.push({ time, text });
  if (list.length > EVENTS_KEPT) list.splice(0, list.length - EVENTS_KEPT);
}

function robotLabel(robot) {
  return robot ? robot.name || `#${robot.id}` : "?";
}

// What happened between two snapshots, read from their difference: shots
// are new munitions, hits are health lost (given by the shooter of the
// vanished munition nearest to the robot hit), parts are a changed battery
// or sensor, taunts a new taunt text.
// Without a snapshot before, every robot is seen for the first time.
function noteEvents(before, after) {
  if (!after) return;
  const firstSight = !before;
  if (firstSight) before = { tick: -1, robots: [], munitions: [] };
  if (after.tick <= before.tick) return;
  const time = after.clock.elapsed;
  const was = new Map(before.robots.map((r) => [r.id, r]));
  const byId = new Map(after.robots.map((r) => [r.id, r]));
  const beforeShots = before.munitions || [];
  const afterShots = after.munitions || [];
  const oldShots = new Set(beforeShots.map((m) => m.id));
  const newShots = new Set(afterShots.map((m) => m.id));
  for (const m of afterShots) {
    if (!firstSight && !oldShots.has(m.id)) addEvent(m.shooter, time, "fired a shot");
  }
  const vanished = beforeShots.filter((m) => !newShots.has(m.id));
  for (const robot of after.robots) {
    const old = was.get(robot.id);
    if (!old) {
      // First seen: what it has bought so far, and what it says.
      const parts = [];
      if (robot.capacity > 0) parts.push(`a battery of ${fmt(robot.capacity)}`);
      if (robot.range > 0) parts.push(`a sensor of range ${fmt(robot.range)}`);
      if (parts.length) addEvent(robot.id, time, `has ${parts.join(" and ")}`);
      if (robot.taunt) addEvent(robot.id, time, `taunted: “${isolated(robot.taunt)}”`);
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
      addEvent(robot.id, time, `took a hit: −${fmt(lost, 1)} health${by}`);
      if (shooter !== null) addEvent(shooter, time, `hit ${isolated(robotLabel(robot))}: −${fmt(lost, 1)} health`);
    }
    if (robot.capacity !== old.capacity && robot.capacity > 0) {
      addEvent(robot.id, time, `bought a battery of ${fmt(robot.capacity)}`);
    }
    if ((robot.range !== old.range || robot.fov !== old.fov) && robot.range > 0) {
      addEvent(robot.id, time, `bought a sensor: range ${fmt(robot.range)}, ${fmt((robot.fov * 180) / Math.PI)}°`);
    }
    if (robot.taunt && robot.taunt !== old.taunt) addEvent(robot.id, time, `taunted: “${isolated(robot.taunt)}”`);
    if (robot.state !== old.state) {
      if (robot.state === "alive") addEvent(robot.id, time, "entered the field");
      if (robot.state === "destroyed") addEvent(robot.id, time, "was destroyed");
    }
  }
}

function select(id) {
  view.selected = view.selected === id ? null : id;
  view.dirty = true;
  if (view.snapshot) show(view.snapshot);
  // Its console comes into view, open.
  for (const entry of view.consoles.values()) {
    if (entry.robot === view.selected && view.selected !== null) {
      entry.details.open = true;
      entry.details.scrollIntoView({ block: "nearest" });
    }
  }
}

function showSelected(s) {
  const panel = $("selected");
  const robot = view.selected === null ? null : s.robots.find((r) => r.id === view.selected);
  for (const row of $("scoreboard").tBodies[0].rows) {
    row.classList.toggle("selected", robot !== null && robot !== undefined && Number(row.dataset.robot) === robot.id);
  }
  if (!robot) {
    panel.hidden = true;
    return;
  }
  panel.hidden = false;
  const title = $("selected-title");
  title.textContent = robotLabel(robot);
  title.style.color = cssColour(robot.colour);
  const list = $("selected-events");
  const events = view.events.get(robot.id) || [];
  const key = `${robot.id}:${events.length}:${events.length ? events[events.length - 1].time : ""}`;
  if (list.dataset.key === key) return;
  list.dataset.key = key;
  list.replaceChildren();
  if (events.length === 0) {
    const item = document.createElement("li");
    item.className = "hint";
    item.textContent = "Nothing yet";
    list.append(item);
  }
  for (const event of [...events].reverse()) {
    const item = document.createElement("li");
    const when = document.createElement("span");
    when.className = "when";
    when.textContent = `${fmt(event.time, 1)} s`;
    item.append(when, event.text);
    list.append(item);
  }
}

// The robot under a click on the field, if any.
function robotAt(clientX, clientY) {
  const s = view.snapshot;
  if (!s) return null;
  const box = canvas.getBoundingClientRect();
  const px = clientX - box.left;
  const py = clientY - box.top;
  let found = null;
  let best = Math.max(14, ROBOT_RADIUS * view.scale + 6);
  for (const robot of s.robots) {
    if (robot.state !== "alive") continue;
    const [x, y] = toScreen(robot.x, robot.y);
    const d = Math.hypot(x - px, y - py);
    if (d <= best) {
      best = d;
      found = robot;
    }
  }
  return found;
}

function show(s) {
  view.snapshot = s;
  view.dirty = true;
  $("clock").textContent = `${fmt(s.clock.elapsed, 1)} s`;
  updateScoreboard(s);
  updateBanner(s);
  updateTimeline(s);
  headConsoles(s);
  noteEvents(view.previous, s);
  view.previous = s;
  showSelected(s);
}

function setStatus(text, kind) {
  const status = $("status");
  status.textContent = text;
  status.className = `status ${kind}`;
}

// ---- Shapes ---------------------------------------------------------------

// The graphics shapes as the arena sends them (ShapeState, shared with the
// recordings): as changes, per board (see the arena's board cache), or, from
// arenas and recordings made before changes, as the whole list in every
// snapshot.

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
    // Compressed when the browser can inflate it: a tenth of the bytes.
    // A stream that does not inflate is closed, and opened again.
    const inflater = canInflate()
      ? new StreamInflater(
          (text) => live.socket === socket && live.receive(text),
          () => socket.close(),
        )
      : null;
    const socket = new WebSocket(`${scheme}://${location.host}/stream${inflater ? `?${DEFLATE_QUERY}` : ""}`);
    socket.binaryType = "arraybuffer";
    live.socket = socket;
    socket.onopen = () => setStatus("live", "live");
    socket.onmessage = (event) => (typeof event.data === "string" ? live.receive(event.data) : inflater?.push(event.data));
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
      view.events.clear();
      view.previous = null;
      live.lastTick = -1;
      live.shapes.clear();
      control.update(null);
      addConsoleLines(message.console);
      addOutcomes(message.outcomes);
    } else if (message.type === "console") {
      addConsoleLines(message.lines);
    } else if (message.type === "outcome") {
      addOutcomes(message.outcomes);
    } else if (message.type === "control") {
      control.update(message);
    } else if (message.type === "shapes") {
      live.shapes.apply(message.changes);
    } else if (message.type === "snapshot") {
      if (message.tick < live.lastTick) clearConsoles(); // a new arena run
      live.lastTick = message.tick;
      show(withShapes(message, live.shapes));
      control.showTick(message.tick);
    }
  },
};

// ---- Match control ---------------------------------------------------------

// Pause, step and speed of a lockstep match: offered by an arena started
// with --control, to pages on its own machine only. The buttons stay hidden
// otherwise (a real-time match cannot be paused).
const control = {
  state: null, // {paused, held, tick, speed, tickRate} as the arena last said

  update(message) {
    control.state = message;
    const bar = $("match-controls");
    bar.hidden = !message || view.mode !== "live";
    if (!message) return;
    $("match-pause").textContent = message.paused ? "Resume" : "Pause";
    $("match-step").disabled = !message.paused;
    $("match-second").disabled = !message.paused;
    const speed = $("match-speed");
    const wanted = String(message.speed);
    if (![...speed.options].some((o) => o.value === wanted)) speed.add(new Option(`${wanted}×`, wanted));
    speed.value = wanted;
  },

  showTick(tick) {
    if (control.state) $("match-tick").textContent = `tick ${tick}`;
  },

  send(request) {
    const socket = live.socket;
    if (!control.state || !socket || socket.readyState !== WebSocket.OPEN) return;
    socket.send(JSON.stringify({ type: "control", ...request }));
    // The clock moves again until the arena says where it stopped.
    if (request.action !== "pause" && request.action !== "speed") control.state = { ...control.state, held: false };
  },
};

$("match-pause").addEventListener("click", () =>
  control.send({ action: control.state && control.state.paused ? "resume" : "pause" }),
);
$("match-step").addEventListener("click", () => control.send({ action: "step", ticks: 1 }));
$("match-second").addEventListener("click", () =>
  control.send({ action: "step", ticks: (control.state && control.state.tickRate) || 1 }),
);
$("match-speed").addEventListener("change", (event) =>
  control.send({ action: "speed", speed: Number(event.target.value) }),
);

// ---- Replay ---------------------------------------------------------------

const replay = {
  recording: null, // the Recording (recording.js) being played
  index: 0,
  shownIndex: -1, // the frame whose console lines are on screen
  playing: true,
  speed: 1,
  clock: 0, // recording time at the play head, seconds
  lastWall: 0,
  duration: 0,
  loading: 0, // the load under way; an older one that ends is ignored

  get frameCount() {
    return replay.recording ? replay.recording.frameCount : 0;
  },

  // Reads a recording from a stream of bytes and plays it.
  async read(stream, name) {
    const load = ++replay.loading;
    setStatus(`loading ${name}…`, "replay");
    const recording = await readRecording(stream, name, (r) => {
      if (load === replay.loading) setStatus(`loading ${name}: ${r.frameCount} frames…`, "replay");
    });
    if (load !== replay.loading) return;
    replay.load(recording);
  },

  load(recording) {
    const name = recording.name;
    if (recording.frameCount === 0) {
      setStatus(`no snapshots in ${name}` + (recording.skipped ? ` (${recording.skipped} lines skipped)` : ""), "down");
      return;
    }
    live.close();
    view.mode = "replay";
    $("match-controls").hidden = true;
    replay.recording = recording;
    replay.index = 0;
    replay.shownIndex = -1;
    replay.duration = recording.duration;
    const seek = $("seek");
    seek.max = String(recording.frameCount - 1);
    $("replay-controls").hidden = false;
    const skipped = $("skipped");
    skipped.hidden = recording.skipped === 0;
    skipped.textContent = `${recording.skipped} ${recording.skipped === 1 ? "line" : "lines"} skipped`;
    skipped.title = "Lines of the file that are not snapshots this page can show";
    setStatus(`replay: ${name}`, "replay");
    replay.seek(0);
    replay.setPlaying(true);
  },

  async fetch(url) {
    try {
      const response = await fetch(url, { cache: "no-store" });
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      await replay.read(response.body, recordingName(response, url));
    } catch (error) {
      setStatus(`cannot load ${url}: ${error.message}`, "down");
    }
  },

  // Shows frame i, with the console lines of the frames up to it.
  seek(i) {
    const recording = replay.recording;
    const index = Math.max(0, Math.min(recording.frameCount - 1, Math.round(i)));
    const onward = index >= replay.shownIndex && replay.shownIndex >= 0 && replay.shownIndex === replay.index;
    if (onward && index - replay.shownIndex <= 64) {
      addConsoleLines(recording.consoleBetween(replay.shownIndex, index));
      addOutcomes(recording.outcomesBetween(replay.shownIndex, index));
    } else {
      clearConsoles();
      addConsoleLines(recording.consoleUpTo(index, CONSOLE_LINES));
      addOutcomes(recording.outcomesBetween(-1, index));
      // The events of the last seconds before the frame, not of the frame
      // the play head left.
      view.events.clear();
      view.previous = null;
      for (let k = Math.max(0, index - EVENT_REPLAY_FRAMES); k < index; k++) {
        const frame = JSON.parse(recording.lines[k]);
        noteEvents(view.previous, frame);
        view.previous = frame;
      }
    }
    replay.index = index;
    replay.shownIndex = index;
    replay.clock = recording.timeOf(index);
    $("seek").value = String(index);
    $("frame-label").textContent = `${index + 1} / ${recording.frameCount}`;
    show(recording.frameAt(index));
  },

  seekTime(matchTime) {
    replay.seek(replay.recording.indexOfTime(matchTime));
  },

  setPlaying(playing) {
    replay.playing = playing;
    replay.lastWall = performance.now();
    $("play").textContent = playing ? "Pause" : "Play";
  },

  // Moves the play head by the wall time since the last frame, at the speed.
  advance() {
    if (!replay.playing || replay.frameCount === 0) return;
    const now = performance.now();
    replay.clock += ((now - replay.lastWall) / 1000) * replay.speed;
    replay.lastWall = now;
    const i = Math.max(replay.index, replay.recording.indexOfRecordingTime(replay.clock));
    if (i !== replay.index) {
      const clock = replay.clock;
      replay.seek(i);
      replay.clock = clock;
    }
    if (i === replay.frameCount - 1) replay.setPlaying(false);
  },
};

// The recording's own file name: the arena names it in the response's
// Content-Disposition; else the last part of the address.
function recordingName(response, url) {
  const disposition = response.headers.get("content-disposition") || "";
  const encoded = disposition.match(/filename\*=UTF-8''([^;]+)/i);
  if (encoded) {
    try {
      return decodeURIComponent(encoded[1]);
    } catch {
      // fall through to the plain name
    }
  }
  const plain = disposition.match(/filename="([^"]+)"/i);
  if (plain) return plain[1];
  return String(url).split("?")[0].split("/").pop() || String(url);
}

// ---- Controls -------------------------------------------------------------

$("sensor-toggle").addEventListener("change", (event) => {
  view.showSensors = event.target.checked;
  view.dirty = true;
});
$("file-picker").addEventListener("change", async (event) => {
  const file = event.target.files[0];
  if (file) replay.read(file.stream(), file.name).catch((error) => setStatus(`cannot read ${file.name}: ${error.message}`, "down"));
});
$("play").addEventListener("click", () => {
  if (!replay.playing && replay.index === replay.frameCount - 1) replay.seek(0);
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
canvas.addEventListener("click", (event) => {
  const robot = robotAt(event.clientX, event.clientY);
  if (robot) select(robot.id);
});
$("scoreboard").tBodies[0].addEventListener("click", (event) => {
  const row = event.target.closest("tr");
  if (row && row.dataset.robot) select(Number(row.dataset.robot));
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
    return {
      frames: replay.frameCount,
      index: replay.index,
      playing: replay.playing,
      skipped: replay.recording ? replay.recording.skipped : 0,
    };
  },
  seek: (i) => replay.seek(i),
  get control() {
    return control.state;
  },
  select: (id) => select(id),
  get selected() {
    return view.selected;
  },
  // How many shapes the last drawing showed as the selected robot's own.
  get highlightedShapes() {
    return view.highlightedShapes || 0;
  },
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
