// The selected robot's debug panel: its state in the snapshot shown
// (position, heading, throttle and speed, turret and sensor directions,
// weapon charge, energy and battery), the parts it bought with their
// figures, and the last lines its client printed. Values are written into
// elements made once, so the panel can be read and selected while it
// updates. A recording made before a value was in the snapshot shows "—".

const TAU = 2 * Math.PI;

function known(value) {
  return typeof value === "number" && Number.isFinite(value);
}

function number(value, digits) {
  return known(value) ? value.toFixed(digits) : "—";
}

// An angle as scripts give it (radians, counter-clockwise from +x) and in
// degrees, both in [0, 2π).
export function angleText(radians) {
  if (!known(radians)) return "—";
  const a = ((radians % TAU) + TAU) % TAU;
  return `${a.toFixed(3)} rad · ${((a * 180) / Math.PI).toFixed(1)}°`;
}

// The panel's rows: a key, a label and how the value reads from a robot.
const ROWS = [
  ["owner", "Owner", (r) => (typeof r.owner === "string" && r.owner ? r.owner : "—")],
  ["position", "Position", (r) => `${number(r.x, 1)}, ${number(r.y, 1)}`],
  ["heading", "Heading", (r) => angleText(r.heading)],
  ["throttle", "Throttle", (r) => (known(r.throttle) ? `${r.throttle.toFixed(0)} %` : "—")],
  ["speed", "Speed", (r) => (known(r.speed) ? `${r.speed.toFixed(1)} /s` : "—")],
  ["turret", "Turret", (r) => angleText(r.turret)],
  ["sensor", "Sensor", (r) => angleText(r.sensor)],
  ["charge", "Weapon charge", (r) => (r.parts && !r.parts.weapon ? "no weapon" : known(r.charge) ? `${(r.charge * 100).toFixed(0)} %` : "—")],
  ["energy", "Energy", (r) => `${number(r.energy, 1)} of ${number(r.capacity, 0)}`],
  ["health", "Health", (r) => number(r.health, 1)],
  ["kills", "Kills", (r) => (known(r.kills) ? String(r.kills) : "—")],
];

// The parts bought, one line each, with their figures; null when the
// snapshot does not say (an older recording).
export function partLines(robot) {
  const parts = robot.parts;
  if (!parts || typeof parts !== "object") return null;
  const lines = [];
  const rate = (v) => `${number(v, 2)} rad/s`;
  if (parts.engine) lines.push(`Engine: top speed ${number(parts.engine.topSpeed, 1)}, turn ${rate(parts.engine.turnRate)}`);
  if (robot.range > 0 || parts.sensor) {
    const turn = parts.sensor ? `, turn ${rate(parts.sensor.turnRate)}` : "";
    lines.push(`Sensor: range ${number(robot.range, 0)}, field of view ${number(robot.fov, 2)} rad${turn}`);
  }
  if (robot.capacity > 0) lines.push(`Battery: capacity ${number(robot.capacity, 0)}`);
  if (parts.turret) lines.push(`Turret: turn ${rate(parts.turret.turnRate)}, arc ${number(parts.turret.arc, 2)} rad`);
  if (parts.weapon) {
    const w = parts.weapon;
    lines.push(
      `Weapon: damage ${number(w.damage, 1)}, munition speed ${number(w.munitionSpeed, 0)}, ` +
        `charge time ${number(w.chargeTime, 2)} s, range ${number(w.range, 0)}`,
    );
  }
  if (parts.solarPanel) lines.push(`Solar panel: ${number(parts.solarPanel.power, 1)} energy/s`);
  return lines;
}

export class DebugPanel {
  constructor(root) {
    this.root = root;
    this.values = new Map();
    const list = document.createElement("dl");
    list.className = "debug-values";
    for (const [key, label] of ROWS) {
      const term = document.createElement("dt");
      term.textContent = label;
      const value = document.createElement("dd");
      value.dataset.field = key;
      list.append(term, value);
      this.values.set(key, value);
    }
    const partsTitle = document.createElement("h3");
    partsTitle.textContent = "Parts";
    this.parts = document.createElement("ul");
    this.parts.className = "debug-parts";
    const consoleTitle = document.createElement("h3");
    consoleTitle.textContent = "Last lines printed";
    this.console = document.createElement("pre");
    this.console.className = "debug-console";
    root.replaceChildren(list, partsTitle, this.parts, consoleTitle, this.console);
  }

  // Shows `robot` (a snapshot's entry) and the last of its console's lines.
  show(robot, consoleLines) {
    for (const [key, , read] of ROWS) {
      const text = read(robot);
      const element = this.values.get(key);
      if (element.textContent !== text) element.textContent = text;
    }
    const lines = partLines(robot);
    const partsText = lines === null ? ["not in this recording"] : lines.length ? lines : ["none"];
    const key = partsText.join("\n");
    if (this.parts.dataset.key !== key) {
      this.parts.dataset.key = key;
      this.parts.replaceChildren(
        ...partsText.map((text) => {
          const item = document.createElement("li");
          item.textContent = text;
          return item;
        }),
      );
    }
    const printed = consoleLines && consoleLines.length ? consoleLines.join("\n") : "nothing printed";
    if (this.console.textContent !== printed) this.console.textContent = printed;
  }
}
