// The arena viewer page: draws the snapshots that the arena streams (or that a
// recording holds) on a canvas, keeps the scoreboard, the robots' consoles and
// the timeline beside it, and plays recordings with pause, seek and speed.
// The page only listens, except that an arena started with --control takes
// pause, step and speed requests for its lockstep match from a local page.
// The selected robot has a debug panel; the field zooms and follows it.
import { readRecording, Recording, ShapeState } from "./recording.js";
import { eventsBetween, fmt, History, isolated, RecordingHistory, robotLabel } from "./history.js";
import { DebugPanel } from "./debug_panel.js";
import { StreamKeeper } from "./stream_keeper.js";
import { canInflate, DEFLATE_QUERY, StreamInflater } from "./stream_inflate.js";

const TAU = 2 * Math.PI;
const ROBOT_RADIUS = 10;
const CONSOLE_LINES = 300;
const DEBUG_CONSOLE_LINES = 8; // the selected robot's last lines in its panel
// A seek this far past the history read so far reads the rest at once; a
// longer one shows what is read and fills in as the reading goes on.
const HISTORY_READ_AT_ONCE = 5000;
// A lost stream is tried again after 1, 2, 4 and 8 s, then left for the
// player's Reconnect button: every failed try is an error in the browser's
// console.
const RECONNECT_MS = [1000, 2000, 4000, 8000];
const MAX_ZOOM = 16;
// Smallest sizes on screen, in CSS pixels, so heading and turret read at any
// zoom: the body's radius, and the bars' width.
const MIN_BODY_RADIUS = 9;
const LABEL_FONT = "12px system-ui, sans-serif";
const LABEL_HEIGHT = 15;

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
  history: new History(1000), // live: what each robot did since the page connected
  liveFrames: 0, // live: snapshots taken into the history
  previous: null, // the snapshot before the one shown, for the events
  zoom: 1, // 1: the whole field
  center: null, // the field point in the canvas's middle; null: the field's
  follow: false, // keep the selected robot in the middle
  labels: [], // the name labels last drawn, in canvas pixels
  pointer: null, // the field point under the mouse, if over the field
};

// ---- Geometry -------------------------------------------------------------

function field() {
  return view.snapshot ? view.snapshot.field : { width: 1000, height: 1000 };
}

// The field point in the canvas's middle: the field's own middle at zoom 1,
// and never so near a wall that the view would show beyond it.
function viewCenter() {
  const f = field();
  const c = view.center || { x: f.width / 2, y: f.height / 2 };
  const halfWidth = f.width / (2 * view.zoom);
  const halfHeight = f.height / (2 * view.zoom);
  return {
    x: Math.max(halfWidth, Math.min(f.width - halfWidth, c.x)),
    y: Math.max(halfHeight, Math.min(f.height - halfHeight, c.y)),
  };
}

// World units to CSS pixels of the canvas: origin bottom-left, y up.
function toScreen(x, y) {
  const c = viewCenter();
  return [(x - c.x) * view.scale + canvas.clientWidth / 2, (c.y - y) * view.scale + canvas.clientHeight / 2];
}

// CSS pixels of the canvas to world units.
function toWorld(px, py) {
  const c = viewCenter();
  return [(px - canvas.clientWidth / 2) / view.scale + c.x, c.y - (py - canvas.clientHeight / 2) / view.scale];
}

function fitCanvas() {
  const wrap = $("field-wrap");
  const f = field();
  const base = Math.max(0.05, Math.min(wrap.clientWidth / f.width, wrap.clientHeight / f.height));
  const width = Math.floor(f.width * base);
  const height = Math.floor(f.height * base);
  const ratio = window.devicePixelRatio || 1;
  if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    canvas.style.width = width + "px";
    canvas.style.height = height + "px";
  }
  view.scale = (width / f.width) * view.zoom;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  view.dirty = true;
}

// Zooms by `factor`, keeping the field point under canvas pixel (px, py)
// where it is.
function zoomBy(factor, px = canvas.clientWidth / 2, py = canvas.clientHeight / 2) {
  const zoom = Math.max(1, Math.min(MAX_ZOOM, view.zoom * factor));
  if (zoom === view.zoom) return;
  const [wx, wy] = toWorld(px, py);
  view.center = viewCenter();
  const ratio = view.zoom / zoom;
  view.center = { x: wx + (view.center.x - wx) * ratio, y: wy + (view.center.y - wy) * ratio };
  view.zoom = zoom;
  view.center = viewCenter();
  view.scale = (canvas.clientWidth / field().width) * zoom;
  showZoom();
}

function showZoom() {
  $("zoom-level").textContent = `${view.zoom < 10 ? view.zoom.toFixed(1) : view.zoom.toFixed(0)}×`;
  view.dirty = true;
}

function rgba(colour, alpha = 255) {
  return `rgba(${colour[0]}, ${colour[1]}, ${colour[2]}, ${alpha / 255})`;
}

function cssColour(colour) {
  return `rgb(${colour[0]}, ${colour[1]}, ${colour[2]})`;
}

// ---- Drawing --------------------------------------------------------------

// The grid has a line every 100 units, and every 10 once those are far
// apart on screen.
function drawGrid(f) {
  ctx.fillStyle = "#0e1116";
  ctx.fillRect(0, 0, canvas.clientWidth, canvas.clientHeight);
  const [left, top] = toScreen(0, f.height);
  const [right, bottom] = toScreen(f.width, 0);
  const lines = (step, colour) => {
    ctx.strokeStyle = colour;
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (let x = step; x < f.width; x += step) {
      const [sx] = toScreen(x, 0);
      if (sx < 0 || sx > canvas.clientWidth) continue;
      ctx.moveTo(Math.round(sx) + 0.5, top);
      ctx.lineTo(Math.round(sx) + 0.5, bottom);
    }
    for (let y = step; y < f.height; y += step) {
      const [, sy] = toScreen(0, y);
      if (sy < 0 || sy > canvas.clientHeight) continue;
      ctx.moveTo(left, Math.round(sy) + 0.5);
      ctx.lineTo(right, Math.round(sy) + 0.5);
    }
    ctx.stroke();
  };
  if (10 * view.scale >= 12) lines(10, "#161b22");
  lines(100, "#1d232b");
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

function bodyRadius() {
  return Math.max(MIN_BODY_RADIUS, ROBOT_RADIUS * view.scale);
}

// Whether the robot has a weapon: the snapshot's parts say so; a recording
// made before they were in it, only a charge does.
function armed(robot) {
  return robot.parts ? Boolean(robot.parts.weapon) : robot.charge > 0;
}

// The bars under a robot: health, energy, and the weapon's charge.
function barsOf(robot) {
  const bars = [
    [robot.health / 100, "#4cc96b"],
    [robot.capacity > 0 ? robot.energy / robot.capacity : 0, "#4a9be8"],
  ];
  if (armed(robot)) bars.push([robot.charge, robot.charge >= 1 ? "#ffd75e" : "#b08d2e"]);
  return bars;
}

// The body is a disc in the robot's colour, never smaller than
// MIN_BODY_RADIUS: its heading is a white arrowhead from the middle to the
// rim, and the turret a dark barrel with a light edge that reaches well
// outside the body, so the two read apart at every zoom.
function drawRobot(robot) {
  const [x, y] = toScreen(robot.x, robot.y);
  const r = bodyRadius();
  ctx.fillStyle = cssColour(robot.colour);
  ctx.strokeStyle = "rgba(0, 0, 0, 0.8)";
  ctx.lineWidth = 1.5;
  ctx.beginPath();
  ctx.arc(x, y, r, 0, TAU);
  ctx.fill();
  ctx.stroke();

  const hx = Math.cos(robot.heading);
  const hy = -Math.sin(robot.heading);
  ctx.fillStyle = "rgba(255, 255, 255, 0.95)";
  ctx.strokeStyle = "rgba(0, 0, 0, 0.5)";
  ctx.lineWidth = 0.8;
  ctx.beginPath();
  ctx.moveTo(x + hx * (r + 5), y + hy * (r + 5));
  ctx.lineTo(x - hx * r * 0.1 - hy * r * 0.6, y - hy * r * 0.1 + hx * r * 0.6);
  ctx.lineTo(x - hx * r * 0.1 + hy * r * 0.6, y - hy * r * 0.1 - hx * r * 0.6);
  ctx.closePath();
  ctx.fill();
  ctx.stroke();

  const tx = Math.cos(robot.turret);
  const ty = -Math.sin(robot.turret);
  const barrel = Math.max(3, r * 0.32);
  const reach = r * 1.9;
  ctx.lineCap = "round";
  ctx.strokeStyle = "rgba(170, 178, 188, 0.9)";
  ctx.lineWidth = barrel + 1.5;
  ctx.beginPath();
  ctx.moveTo(x, y);
  ctx.lineTo(x + tx * reach, y + ty * reach);
  ctx.stroke();
  ctx.strokeStyle = "#20242a";
  ctx.lineWidth = barrel;
  ctx.stroke();
  ctx.lineCap = "butt";
  ctx.fillStyle = "#20242a";
  ctx.beginPath();
  ctx.arc(x, y, Math.max(2.5, r * 0.3), 0, TAU);
  ctx.fill();

  const barWidth = Math.max(24, r * 2.4);
  barsOf(robot).forEach(([fraction, colour], k) => drawBar(x, y + r + 4 + 6 * k, barWidth, fraction, colour));
}

function boxesOverlap(a, b) {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
}

// Where each robot's name (and taunt) goes: above it, else below its bars,
// else beside it, each moved inside the canvas, taking the first place that
// overlaps no label placed before and no other robot or its bars; a robot
// that has none keeps the place that overlaps least.
function placeLabels(robots) {
  ctx.font = LABEL_FONT;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  const r = bodyRadius();
  // Each robot's body with its bars under it.
  const barWidth = Math.max(24, r * 2.4);
  const bodies = robots.map((robot) => {
    const [x, y] = toScreen(robot.x, robot.y);
    const half = Math.max(r, barWidth / 2);
    return { left: x - half, top: y - r, width: 2 * half, height: 2 * r + 4 + 6 * barsOf(robot).length, id: robot.id };
  });
  const placed = [];
  const inside = (box) => ({
    ...box,
    left: Math.max(2, Math.min(width - box.width - 2, box.left)),
    top: Math.max(2, Math.min(height - box.height - 2, box.top)),
  });
  const cost = (box, id) =>
    placed.filter((other) => boxesOverlap(box, other)).length * 2 +
    bodies.filter((body) => body.id !== id && boxesOverlap(box, body)).length;
  const place = (robot, text, kind, boxWidth, boxHeight) => {
    const [x, y] = toScreen(robot.x, robot.y);
    const barsBottom = y + r + 4 + 6 * barsOf(robot).length;
    const above = (k) => ({ left: x - boxWidth / 2, top: y - r - 5 - boxHeight - k * (boxHeight + 2) });
    const candidates = [
      above(0),
      { left: x - boxWidth / 2, top: barsBottom + 2 },
      { left: x + r + 8, top: y - boxHeight / 2 },
      { left: x - r - 8 - boxWidth, top: y - boxHeight / 2 },
      above(1),
      { left: x - boxWidth / 2, top: barsBottom + 4 + boxHeight },
    ].map((c) => inside({ ...c, width: boxWidth, height: boxHeight }));
    let best = candidates[0];
    let bestCost = Infinity;
    for (const candidate of candidates) {
      const c = cost(candidate, robot.id);
      if (c < bestCost) {
        best = candidate;
        bestCost = c;
      }
      if (c === 0) break;
    }
    const label = { id: robot.id, kind, text, ...best };
    placed.push(label);
    return label;
  };
  // The selected robot's label first: it gets the best place.
  const order = [...robots].sort((a, b) => (b.id === view.selected) - (a.id === view.selected) || a.id - b.id);
  for (const robot of order) {
    const name = robot.name || `#${robot.id}`;
    place(robot, name, "name", ctx.measureText(isolated(name)).width + 6, LABEL_HEIGHT);
  }
  for (const robot of order) {
    if (!robot.taunt) continue;
    const shown = robot.taunt.length > 60 ? robot.taunt.slice(0, 59) + "…" : robot.taunt;
    place(robot, shown, "taunt", ctx.measureText(isolated(shown)).width + 12, 18);
  }
  return placed;
}

function drawLabels(labels) {
  ctx.font = LABEL_FONT;
  ctx.textBaseline = "middle";
  for (const label of labels) {
    if (label.kind === "taunt") {
      ctx.fillStyle = "rgba(255, 255, 255, 0.92)";
      ctx.beginPath();
      if (ctx.roundRect) ctx.roundRect(label.left, label.top, label.width, label.height, 6);
      else ctx.rect(label.left, label.top, label.width, label.height);
      ctx.fill();
      ctx.fillStyle = "#15181d";
      ctx.textAlign = "left";
      ctx.fillText(isolated(label.text), label.left + 6, label.top + label.height / 2);
      continue;
    }
    // A dark backing keeps a name readable over shapes and the grid.
    ctx.fillStyle = "rgba(14, 17, 22, 0.55)";
    ctx.fillRect(label.left, label.top, label.width, label.height);
    ctx.fillStyle = "#e8ecf0";
    ctx.textAlign = "center";
    ctx.fillText(isolated(label.text), label.left + label.width / 2, label.top + label.height / 2 + 0.5);
  }
}

// A ring around the robot the player follows.
function drawSelection(robot) {
  const [x, y] = toScreen(robot.x, robot.y);
  ctx.strokeStyle = "#ffffff";
  ctx.lineWidth = 2;
  ctx.setLineDash([4, 3]);
  ctx.beginPath();
  ctx.arc(x, y, bodyRadius() * 1.9 + 4, 0, TAU);
  ctx.stroke();
  ctx.setLineDash([]);
}

function draw() {
  const s = view.snapshot;
  if (!s) return;
  fitCanvas();
  const onField = s.robots.filter((robot) => robot.state === "alive");
  const chosen = onField.find((robot) => robot.id === view.selected);
  if (view.follow && chosen) view.center = { x: chosen.x, y: chosen.y };
  drawGrid(s.field);
  if (view.showSensors) onField.forEach(drawSensor);
  drawShapes(s);
  s.munitions.forEach(drawMunition);
  onField.forEach(drawRobot);
  if (chosen) drawSelection(chosen);
  // A robot outside a zoomed view gets no label at the view's edge.
  const inView = onField.filter((robot) => {
    const [x, y] = toScreen(robot.x, robot.y);
    const r = bodyRadius();
    return x >= -r && y >= -r && x <= canvas.clientWidth + r && y <= canvas.clientHeight + r;
  });
  view.labels = placeLabels(inView);
  drawLabels(view.labels);
  view.drawn = { snapshot: s, scale: view.scale };
  view.dirty = false;
  showPointer();
}

function frameLoop() {
  if (view.mode === "replay") replay.advance();
  if (view.dirty) draw();
  requestAnimationFrame(frameLoop);
}

// ---- Side panel -----------------------------------------------------------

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

// Writes a text, an attribute or a style only when it changes, so that a
// row updated 30 times a second stays the same element with the same
// content: a press on it (held any time) is a click.
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function setData(element, key, value) {
  if (value === undefined || value === null) {
    if (key in element.dataset) delete element.dataset[key];
  } else if (element.dataset[key] !== String(value)) {
    element.dataset[key] = String(value);
  }
}

// The scoreboard's rows by what they show ("robot:ID" or "client:LABEL"),
// kept from one snapshot to the next.
const scoreRows = new Map();

function robotRow(key) {
  let row = scoreRows.get(key);
  if (row) return row;
  row = document.createElement("tr");
  const swatch = document.createElement("span");
  swatch.className = "swatch";
  row.insertCell().append(swatch);
  for (const className of ["name", "owner", "kills", "health", "energy"]) row.insertCell().className = className;
  scoreRows.set(key, row);
  return row;
}

function clientRow(key) {
  let row = scoreRows.get(key);
  if (row) return row;
  row = document.createElement("tr");
  row.className = "client-outcome";
  row.insertCell();
  row.insertCell().className = "name";
  row.insertCell().colSpan = 4;
  scoreRows.set(key, row);
  return row;
}

function updateScoreboard(s) {
  const body = $("scoreboard").tBodies[0];
  const rows = [];
  const shown = new Set();
  for (const robot of ranked(s)) {
    const row = robotRow(`robot:${robot.id}`);
    const className = robot.state + (robot.id === view.selected ? " selected" : "");
    if (row.className !== className) row.className = className;
    setData(row, "robot", robot.id);
    const [swatchCell, nameCell, ownerCell, killsCell, healthCell, energyCell] = row.cells;
    const colour = cssColour(robot.colour);
    if (swatchCell.firstChild.style.background !== colour) swatchCell.firstChild.style.background = colour;
    setText(nameCell, robot.name || `#${robot.id}`);
    const client = clientOf(robot);
    if (client) shown.add(client.label);
    const outcome = client && client.entry.outcome;
    if (nameCell.title !== (outcome ? outcome.text : "")) nameCell.title = outcome ? outcome.text : "";
    setData(row, "result", outcome ? outcome.result : null);
    setText(ownerCell, robot.owner);
    if (ownerCell.title !== robot.owner) ownerCell.title = robot.owner;
    setText(killsCell, String(robot.kills));
    setText(healthCell, robot.state === "destroyed" ? "—" : fmt(robot.health));
    setText(energyCell, robot.state === "destroyed" ? "—" : fmt(robot.energy));
    rows.push(row);
  }
  // Clients without a robot on the board (never connected, never entered,
  // stopped early) still show how they ended.
  for (const [label, entry] of view.consoles) {
    if (shown.has(label) || !entry.outcome) continue;
    const row = clientRow(`client:${label}`);
    setData(row, "result", entry.outcome.result);
    setText(row.cells[1], label);
    setText(row.cells[2], entry.outcome.text);
    rows.push(row);
  }
  // Rows leave and move only when the board changes; one in place stays.
  const wanted = new Set(rows);
  for (const [key, row] of scoreRows) {
    if (!wanted.has(row)) {
      row.remove();
      scoreRows.delete(key);
    }
  }
  rows.forEach((row, k) => {
    if (body.rows[k] !== row) body.insertBefore(row, body.rows[k] || null);
  });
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

// ---- The selected robot ------------------------------------------------------

const debugPanel = new DebugPanel($("debug"));

function select(id) {
  view.selected = view.selected === id ? null : id;
  view.dirty = true;
  if (view.snapshot) show(view.snapshot);
  // Its console opens (its last lines are in the panel, which comes into
  // view under the scoreboard).
  for (const entry of view.consoles.values()) {
    if (entry.robot === view.selected && view.selected !== null) entry.details.open = true;
  }
  if (view.selected !== null && !$("selected").hidden) $("selected").scrollIntoView({ block: "nearest" });
}

// The history to show: in a replay, read from the recording up to the
// frame shown (whatever was played or sought before); live, what came since
// the page connected.
function historyOf(robotId) {
  if (view.mode === "replay" && replay.history) {
    return { events: replay.history.history.upTo(robotId, replay.index), complete: replay.history.covers(replay.index) };
  }
  return { events: view.history.upTo(robotId), complete: true };
}

function showSelected(s) {
  const panel = $("selected");
  const robot = view.selected === null ? null : s.robots.find((r) => r.id === view.selected);
  if (!robot) {
    panel.hidden = true;
    return;
  }
  panel.hidden = false;
  const title = $("selected-title");
  setText(title, robotLabel(robot));
  title.style.color = cssColour(robot.colour);
  const entry = [...view.consoles.values()].find((e) => e.robot === robot.id);
  debugPanel.show(robot, entry ? entry.lines.slice(-DEBUG_CONSOLE_LINES) : null);
  const list = $("selected-events");
  const { events, complete } = historyOf(robot.id);
  const last = events[events.length - 1];
  const key = `${robot.id}:${events.length}:${last ? `${last.frame}:${last.text}` : ""}:${complete}`;
  if (list.dataset.key === key) return;
  list.dataset.key = key;
  list.replaceChildren();
  if (!complete) {
    const item = document.createElement("li");
    item.className = "hint reading";
    item.textContent = "Reading the recording for earlier events…";
    list.append(item);
  }
  if (events.length === 0 && complete) {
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
  let best = Math.max(14, bodyRadius() + 6);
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

// The field point under the mouse, in the bar below the field.
function showPointer() {
  const p = view.pointer;
  setText($("pointer"), p ? `x ${fmt(p.x, 1)}, y ${fmt(p.y, 1)}` : "x —, y —");
}

function show(s) {
  view.snapshot = s;
  view.dirty = true;
  $("clock").textContent = `${fmt(s.clock.elapsed, 1)} s`;
  updateScoreboard(s);
  updateBanner(s);
  updateTimeline(s);
  headConsoles(s);
  if (view.mode === "live") {
    view.history.add(view.liveFrames++, eventsBetween(view.previous, s));
    view.previous = s;
  }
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
  keeper: new StreamKeeper(), // what this page received, to offer once it ends
  tries: 0, // reconnections tried since the stream was lost
  over: false, // the match on the stream is over
  ended: false, // the stream closed after the match was over: no reconnecting

  connect() {
    if (view.mode !== "live") return;
    clearTimeout(live.timer);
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
    socket.onopen = () => {
      live.tries = 0;
      live.ended = false;
      $("ended").hidden = true;
      setStatus(live.over ? "match over" : "live", live.over ? "over" : "live");
    };
    socket.onmessage = (event) => (typeof event.data === "string" ? live.receive(event.data) : inflater?.push(event.data));
    socket.onclose = async () => {
      if (live.socket !== socket) return;
      // Messages still inflating came before the close.
      if (inflater) await inflater.settle();
      if (live.socket !== socket) return;
      live.socket = null;
      if (view.mode !== "live") return;
      control.update(control.state);
      if (live.over) {
        // The arena closes the stream once the match is over and it exits:
        // nothing to wait for. The picture, the standings and what the page
        // saw stay.
        live.ended = true;
        setStatus("match over · arena closed", "over");
        live.offer();
        return;
      }
      // The arena may be restarting: keep the last picture and try again, a
      // few times, further apart.
      if (live.tries >= RECONNECT_MS.length) {
        setStatus("disconnected", "down");
        live.offer();
        return;
      }
      const wait = RECONNECT_MS[live.tries++];
      setStatus(`reconnecting in ${wait / 1000} s…`, "down");
      live.timer = setTimeout(() => live.connect(), wait);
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

  // What the page can still do once the stream is gone: save what it saw,
  // replay it here, or connect again (to the next run of an arena).
  offer() {
    const keeper = live.keeper;
    const save = $("save-recording");
    if (save.href) URL.revokeObjectURL(save.href);
    save.removeAttribute("href");
    save.hidden = keeper.empty;
    $("replay-kept").hidden = keeper.empty;
    if (!keeper.empty) {
      save.href = URL.createObjectURL(new Blob([keeper.text()], { type: "application/x-ndjson" }));
      save.download = `match-${new Date().toISOString().slice(0, 19).replace(/[:T]/g, "-")}.jsonl`;
      const from = keeper.firstTime > 0.05 ? ` from ${fmt(keeper.firstTime, 1)} s` : "";
      const cut = keeper.full ? `, cut at ${fmt(keeper.lastTime, 1)} s` : "";
      save.title = `The match as this page received it${from}${cut}: ${keeper.lines.length} snapshots`;
    }
    $("ended").hidden = false;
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
      view.history.clear();
      view.liveFrames = 0;
      view.previous = null;
      live.lastTick = -1;
      live.over = false;
      live.shapes.clear();
      live.keeper.hello(message);
      control.update(null);
      addConsoleLines(message.console);
      addOutcomes(message.outcomes);
    } else if (message.type === "console") {
      live.keeper.consoleLines(message.lines);
      addConsoleLines(message.lines);
    } else if (message.type === "outcome") {
      live.keeper.outcomesOf(message.outcomes);
      addOutcomes(message.outcomes);
    } else if (message.type === "control") {
      control.update(message);
    } else if (message.type === "shapes") {
      live.keeper.shapes(message.changes);
      live.shapes.apply(message.changes);
    } else if (message.type === "snapshot") {
      if (message.tick < live.lastTick) clearConsoles(); // a new arena run
      live.lastTick = message.tick;
      live.keeper.snapshot(message);
      const over = Boolean(message.clock && message.clock.over);
      if (over !== live.over) {
        live.over = over;
        setStatus(over ? "match over" : "live", over ? "over" : "live");
        control.update(control.state);
      }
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
    // Once the match is over, or the stream gone, nothing is left to drive.
    const usable = !live.over && live.socket !== null && live.socket.readyState !== WebSocket.CLOSED;
    $("match-pause").textContent = message.paused ? "Resume" : "Pause";
    $("match-pause").disabled = !usable;
    $("match-step").disabled = !usable || !message.paused;
    $("match-second").disabled = !usable || !message.paused;
    $("match-speed").disabled = !usable;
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
  history: null, // RecordingHistory: what each robot did, read from the recording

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
    $("ended").hidden = true;
    if (replay.history) replay.history.stop();
    // Read in the background; the panel fills in as the reading passes the
    // frame shown.
    replay.history = new RecordingHistory(recording, (reading) => {
      if (reading !== replay.history || !view.snapshot) return;
      if (view.selected !== null && reading.covers(replay.index)) showSelected(view.snapshot);
    });
    replay.history.start();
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
    }
    // The history up to the frame: read now when it is near, else shown as
    // far as the background reading has come.
    const history = replay.history;
    if (history && !history.covers(index) && index - history.history.frames < HISTORY_READ_AT_ONCE) history.readTo(index);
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
// On the field: a click selects the robot under it, a drag moves a zoomed
// view (and stops following), the wheel zooms about the mouse.
const drag = { from: null, center: null, moved: false };
canvas.addEventListener("pointerdown", (event) => {
  if (event.button !== 0) return;
  drag.from = [event.clientX, event.clientY];
  drag.center = viewCenter();
  drag.moved = false;
});
canvas.addEventListener("pointermove", (event) => {
  const box = canvas.getBoundingClientRect();
  const [x, y] = toWorld(event.clientX - box.left, event.clientY - box.top);
  view.pointer = { x, y };
  showPointer();
  if (!drag.from || !(event.buttons & 1) || view.zoom === 1) return;
  const dx = event.clientX - drag.from[0];
  const dy = event.clientY - drag.from[1];
  if (!drag.moved && Math.hypot(dx, dy) < 4) return;
  if (!drag.moved) canvas.setPointerCapture(event.pointerId);
  drag.moved = true;
  setFollow(false);
  view.center = { x: drag.center.x - dx / view.scale, y: drag.center.y + dy / view.scale };
  view.dirty = true;
});
canvas.addEventListener("pointerup", () => {
  drag.from = null;
});
canvas.addEventListener("pointerleave", () => {
  view.pointer = null;
  showPointer();
});
canvas.addEventListener("click", (event) => {
  if (drag.moved) return;
  const robot = robotAt(event.clientX, event.clientY);
  if (robot) select(robot.id);
});
canvas.addEventListener(
  "wheel",
  (event) => {
    event.preventDefault();
    const box = canvas.getBoundingClientRect();
    zoomBy(Math.exp(-event.deltaY * 0.0015), event.clientX - box.left, event.clientY - box.top);
  },
  { passive: false },
);
function setFollow(on) {
  view.follow = on;
  $("follow").checked = on;
  view.dirty = true;
}
$("zoom-in").addEventListener("click", () => zoomBy(1.5));
$("zoom-out").addEventListener("click", () => zoomBy(1 / 1.5));
$("zoom-fit").addEventListener("click", () => {
  view.zoom = 1;
  view.center = null;
  setFollow(false);
  showZoom();
});
$("follow").addEventListener("change", (event) => {
  setFollow(event.target.checked);
  // Following a robot from the whole field shows nothing new: come closer.
  if (view.follow && view.zoom === 1) zoomBy(3);
});
$("replay-kept").addEventListener("click", () => {
  const recording = new Recording("this page's recording");
  for (const line of live.keeper.lines) recording.addLine(line);
  replay.load(recording);
});
$("reconnect").addEventListener("click", () => {
  live.tries = 0;
  $("ended").hidden = true;
  setStatus("connecting…", "down");
  live.connect();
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
  // The name and taunt labels last drawn: {id, kind, text, left, top,
  // width, height} in CSS pixels of the canvas.
  get labels() {
    return view.labels.map((label) => ({ ...label }));
  },
  get view() {
    return { zoom: view.zoom, center: viewCenter(), follow: view.follow, scale: view.scale };
  },
  // The field point at CSS pixel (x, y) of the canvas.
  fieldPoint: (x, y) => toWorld(x, y),
};

const wanted = new URLSearchParams(location.search).get("replay");
if (wanted) {
  view.mode = "replay";
  replay.fetch(wanted);
} else {
  live.connect();
}
requestAnimationFrame(frameLoop);
