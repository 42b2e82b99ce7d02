// The viewer's tools for debugging a robot, in a real browser: a lockstep
// match started paused, whose selected robot's debug panel shows what the
// snapshot says, and whose buttons go once the match is over and the arena
// has gone; a seek that keeps the history of a robot destroyed long before;
// and a generated recording with robots at the walls and side by side,
// whose labels stay inside the field and apart, whose heading and turret
// read at every zoom, which the page zooms and follows, and whose
// scoreboard keeps whole names and every number column at 800 px.
//
// Environment: ARENA_BINARY and ROBOT_BINARY (the built programs).
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, requiredEnv } from "./chromium.mjs";
import { start, stop, stopAll, waitUntil } from "./page_harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const arenaBinary = requiredEnv("ARENA_BINARY");
const robotBinary = requiredEnv("ROBOT_BINARY");
const workDir = mkdtempSync(path.join(tmpdir(), "viewer-debug-test-"));

after(async () => {
  await stopAll();
  rmSync(workDir, { recursive: true, force: true });
});

const TAU = 2 * Math.PI;

// The panel's texts as a player reads them, worked out here from the
// snapshot's numbers.
function angleText(radians) {
  const a = ((radians % TAU) + TAU) % TAU;
  return `${a.toFixed(3)} rad · ${((a * 180) / Math.PI).toFixed(1)}°`;
}

function expectedPanel(r) {
  return {
    owner: r.owner,
    position: `${r.x.toFixed(1)}, ${r.y.toFixed(1)}`,
    heading: angleText(r.heading),
    throttle: `${r.throttle.toFixed(0)} %`,
    speed: `${r.speed.toFixed(1)} /s`,
    turret: angleText(r.turret),
    sensor: angleText(r.sensor),
    charge: r.parts.weapon ? `${(r.charge * 100).toFixed(0)} %` : "no weapon",
    energy: `${r.energy.toFixed(1)} of ${r.capacity.toFixed(0)}`,
    health: r.health.toFixed(1),
    kills: String(r.kills),
  };
}

// The panel and the snapshot it shows, read together.
function panelAndRobot(page) {
  return page.evaluate(() => {
    const panel = {};
    for (const dd of document.querySelectorAll("#debug dd")) panel[dd.dataset.field] = dd.textContent;
    const robot = window.arenaViewer.snapshot.robots.find((r) => r.id === window.arenaViewer.selected);
    const parts = [...document.querySelectorAll("#debug .debug-parts li")].map((li) => li.textContent);
    const printed = document.querySelector("#debug .debug-console").textContent;
    return { panel, robot, parts, printed };
  });
}

// A real press on a scoreboard row, held `ms` milliseconds.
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
}

test("start paused: the panel shows the snapshot's values, a step moves both, the end leaves no button to press", async () => {
  const browser = await launchBrowser(workDir, { width: 1280, height: 800 });
  const arena = start(arenaBinary, [
    "--robot-port", "0", "--graphics-port", "0", "--lockstep", "--seed", "5", "--time-limit", "3",
    "--http", "0", "--control", "--start-paused", "--speed", "4", "--client", robotBinary, "--match",
    path.join(here, "robots", "loop.js"),
    path.join(here, "robots", "circler.js"),
  ]);
  try {
    const [, address] = await arena.waitFor(/viewer at (http:\/\/\S+)/);
    const page = await browser.newPage();
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    const consoleErrors = [];
    page.on("console", (message) => message.type() === "error" && consoleErrors.push(message.text()));
    await page.goto(address);
    // Held before the first tick, the robots on the field: the page is in
    // time for the whole match.
    await waitUntil(page, "the match is held with both robots on the field", () => {
      const c = window.arenaViewer.control;
      const s = window.arenaViewer.snapshot;
      return c && c.paused && c.held && s && s.tick === c.tick && s.robots.filter((r) => r.state === "alive").length === 2;
    });
    const held = await page.evaluate(() => window.arenaViewer.control.tick);
    assert.equal(held, 0, "nothing ticked before the page came");
    await page.waitForTimeout(500);
    assert.equal(await page.evaluate(() => window.arenaViewer.snapshot.tick), held, "the clock stays held");
    assert.equal(await page.textContent("#match-pause"), "Resume");

    await pressRow(page, "Looper", 150);
    await waitUntil(page, "Looper's panel is open", () => !document.getElementById("selected").hidden);
    for (const ticks of [0, 1]) {
      if (ticks) {
        await page.click("#match-step");
        await waitUntil(page, "the step is shown", (t) => {
          const c = window.arenaViewer.control;
          return c.held && c.tick === t && window.arenaViewer.snapshot.tick === t;
        }, held + ticks);
      }
      const { panel, robot, parts, printed } = await panelAndRobot(page);
      assert.equal(robot.name, "Looper");
      assert.deepEqual(panel, expectedPanel(robot), `the panel at tick ${held + ticks}`);
      assert.deepEqual(parts, [
        "Engine: top speed 50.0, turn 1.50 rad/s",
        "Sensor: range 300, field of view 1.20 rad, turn 2.00 rad/s",
        "Battery: capacity 500",
        "Turret: turn 2.00 rad/s, arc 6.28 rad",
        "Weapon: damage 5.0, munition speed 200, charge time 1.00 s, range 300",
      ]);
      assert.match(printed, /Looper ready/);
    }
    // Its throttle is in the snapshot from the first tick on: 60 %, moving.
    const moved = await panelAndRobot(page);
    assert.equal(moved.panel.throttle, "60 %");
    assert.ok(moved.robot.speed > 0, `moving after a tick: ${moved.robot.speed}`);

    // Resumed, the match ends; the arena exits with it.
    await page.click("#match-pause");
    assert.equal((await arena.exited).code, 0, arena.output);
    await waitUntil(page, "the page says the match is over", () =>
      document.getElementById("status").textContent === "match over · arena closed",
    );
    const buttons = await page.evaluate(() =>
      ["match-pause", "match-step", "match-second", "match-speed"].map((id) => document.getElementById(id).disabled),
    );
    assert.deepEqual(buttons, [true, true, true, true], "no control is left to use");
    assert.equal(await page.isVisible("#final-standings"), true);
    const errors = consoleErrors.length;
    await page.waitForTimeout(2000);
    assert.deepEqual(consoleErrors.slice(errors), [], "the page does not try to reconnect");
    assert.deepEqual(pageErrors, []);
  } finally {
    await browser.close();
    await stop(arena);
  }
});

test("replay: a seek keeps the history of a robot destroyed long before", async () => {
  const recording = path.join(workDir, "history.jsonl");
  const match = start(arenaBinary, [
    "--robot-port", "0", "--graphics-port", "0", "--lockstep", "--seed", "3", "--time-limit", "20",
    "--record", recording, "--client", robotBinary, "--match",
    path.join(here, "robots", "quitter.js"),
    path.join(here, "robots", "circler.js"),
    path.join(here, "robots", "spinner.js"),
  ]);
  assert.equal((await match.exited).code, 0, match.output);
  const frames = readFileSync(recording, "utf8").trim().split("\n").map((line) => JSON.parse(line));
  const death = frames.at(-1).deaths.find((d) => d.name === "Quitter");
  assert.ok(death && death.time < 3, "Quitter leaves early");
  const quitter = death.robot;
  const afterDeath = frames.findIndex((f) => f.robots.some((r) => r.id === quitter && r.state === "destroyed"));

  const arena = start(arenaBinary, ["--replay", recording, "--http", "0"]);
  const [, address] = await arena.waitFor(/replaying .* at (http:\/\/\S+)/);
  const browser = await launchBrowser(workDir, { width: 1280, height: 800 });
  try {
    const page = await browser.newPage();
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.goto(address);
    await waitUntil(page, "the recording is loaded", (n) => window.arenaViewer.replay.frames === n, frames.length);
    await page.evaluate((id) => {
      window.arenaViewer.pause();
      window.arenaViewer.select(id);
    }, quitter);
    const historyAt = (i) =>
      page.evaluate((i) => {
        window.arenaViewer.seek(i);
        return [...document.querySelectorAll("#selected-events li")].map((li) => li.textContent);
      }, i);
    // At 98 % of the replay, sought straight from the start: the events of
    // its life, none after its death.
    const late = Math.round(0.98 * (frames.length - 1));
    const history = await historyAt(late);
    assert.ok(history.some((e) => /(entered the field|is on the field)$/.test(e)), history.join(" | "));
    assert.ok(history.some((e) => e.endsWith("was destroyed")), history.join(" | "));
    for (const event of history) {
      const time = Number(event.match(/^([\d.]+) s/)[1]);
      assert.ok(time <= death.time + 0.05, `"${event}" is not after the death at ${death.time} s`);
    }
    // The same whichever way the play head came: from the frame after the
    // death, from the start, from the end.
    assert.deepEqual(await historyAt(afterDeath), history);
    await historyAt(0);
    assert.deepEqual(await historyAt(late), history);
    assert.deepEqual(await historyAt(frames.length - 1), history);
    // Before the death, no death yet.
    assert.ok(!(await historyAt(afterDeath - 1)).some((e) => e.endsWith("was destroyed")));
    assert.deepEqual(pageErrors, []);
  } finally {
    await browser.close();
    await stop(arena);
  }
});

// Robots where labels are hard to place: against each wall, and two side by
// side. One is armed (its charge bar shows), one comes from a recording made
// before the panel's values were in the snapshot.
const crowd = [
  { name: "hugger", x: 500, y: 500, heading: 0, turret: Math.PI / 2 },
  { name: "evader", x: 514, y: 503, heading: Math.PI, turret: Math.PI / 2 },
  { name: "LeftWallRunner", x: 4, y: 300, heading: 0, turret: Math.PI / 2 },
  { name: "RightWallRunner", x: 996, y: 700, heading: 0, turret: Math.PI / 2 },
  { name: "TopWallRunner", x: 500, y: 997, heading: 0, turret: Math.PI / 2, old: true },
  { name: "BottomWallRunner", x: 300, y: 3, heading: 0, turret: Math.PI / 2 },
  { name: "Loner", x: 700, y: 300, heading: 0, turret: Math.PI },
];

function crowdFrame(i) {
  const robots = crowd.map((c, k) => {
    const robot = {
      id: k + 1, slot: k + 1, name: c.name, owner: "owner-of-" + c.name, colour: [60 + 30 * k, 200 - 20 * k, 90],
      state: "alive", x: c.x, y: c.y, heading: c.heading, turret: c.turret, sensor: 1, fov: 1, range: 200,
      health: 100 - k, energy: 40, capacity: 100, charge: 0.6, kills: k % 2, taunt: "",
    };
    if (!c.old) Object.assign(robot, { throttle: 20, speed: 5, parts: k === 0 ? { weapon: { damage: 10, munitionSpeed: 300, chargeTime: 1, range: 300 } } : {} });
    return robot;
  });
  return JSON.stringify({
    type: "snapshot", tick: i, time: i / 30, field: { width: 1000, height: 1000 },
    clock: { started: true, over: false, elapsed: i / 30, limit: 0 },
    robots, deaths: [], munitions: [], standings: null,
  });
}

test("labels, zoom and follow, heading and turret at every zoom, and the page at 800 px", async () => {
  const file = path.join(workDir, "crowd.jsonl");
  writeFileSync(file, [0, 1, 2].map(crowdFrame).join("\n") + "\n");
  const arena = start(arenaBinary, ["--replay", file, "--http", "0"]);
  const [, address] = await arena.waitFor(/replaying .* at (http:\/\/\S+)/);
  const browser = await launchBrowser(workDir, { width: 1280, height: 800 });
  try {
    const page = await browser.newPage();
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.goto(address);
    await waitUntil(page, "the recording is loaded", () => window.arenaViewer.replay.frames === 3);
    await page.evaluate(() => window.arenaViewer.pause());
    await waitUntil(page, "the field is drawn", () => window.arenaViewer.drawn === window.arenaViewer.snapshot);

    // The name of every robot in view, whole inside the field, none over
    // another; no name for a robot outside a zoomed view.
    const checkLabels = async (what) => {
      const { labels, width, height, inView } = await page.evaluate(() => {
        const canvas = document.getElementById("field");
        const inView = window.arenaViewer.snapshot.robots
          .filter((r) => {
            const [x, y] = window.arenaViewer.canvasPixel(r.x, r.y);
            return x >= 0 && y >= 0 && x <= canvas.width && y <= canvas.height;
          })
          .map((r) => r.name);
        return { labels: window.arenaViewer.labels, width: canvas.clientWidth, height: canvas.clientHeight, inView };
      });
      assert.deepEqual(labels.map((l) => l.text).sort(), inView.sort(), what);
      for (const l of labels) {
        assert.ok(l.left >= 0 && l.top >= 0 && l.left + l.width <= width && l.top + l.height <= height, `${l.text} inside the field ${what}: ${JSON.stringify(l)}`);
      }
      for (const a of labels) {
        for (const b of labels) {
          if (a === b) continue;
          const apart = a.left + a.width <= b.left || b.left + b.width <= a.left || a.top + a.height <= b.top || b.top + b.height <= a.top;
          assert.ok(apart, `${a.text} and ${b.text} do not overlap ${what}`);
        }
      }
    };
    await checkLabels("at 1280 px");
    assert.equal((await page.evaluate(() => window.arenaViewer.labels)).length, crowd.length, "every robot is in the whole field's view");

    // The colour at a point `along` body radii plus `pixels` from a robot's
    // middle, in direction `angle`.
    const colourAt = (name, angle, along, pixels = 0) =>
      page.evaluate(([name, angle, along, pixels]) => {
        const canvas = document.getElementById("field");
        const robot = window.arenaViewer.snapshot.robots.find((r) => r.name === name);
        const r = Math.max(9, 10 * window.arenaViewer.view.scale);
        const [px, py] = window.arenaViewer.canvasPixel(robot.x, robot.y);
        const ratio = canvas.width / canvas.clientWidth;
        const d = (along * r + pixels) * ratio;
        const x = Math.round(px + Math.cos(angle) * d);
        const y = Math.round(py - Math.sin(angle) * d);
        return [...canvas.getContext("2d").getImageData(x, y, 1, 1).data.slice(0, 3)];
      }, [name, angle, along, pixels]);
    const near = (c, wanted, tolerance = 40) => c.every((v, i) => Math.abs(v - wanted[i]) <= tolerance);
    // Loner heads along +x and aims its turret along -x: the heading a white
    // arrowhead from its middle to past its rim, the turret a dark barrel
    // that reaches well outside the body.
    const legible = async (what) => {
      for (const [along, pixels] of [[0.6, 0], [1, -1]]) {
        const c = await colourAt("Loner", 0, along, pixels);
        assert.ok(near(c, [255, 255, 255], 30), `the heading is white at ${along} r + ${pixels} px ${what}: ${c}`);
      }
      for (const along of [0.6, 1.5]) {
        const c = await colourAt("Loner", Math.PI, along);
        assert.ok(near(c, [32, 36, 42]), `the turret is dark at ${along} r ${what}: ${c}`);
      }
    };
    await legible("at the whole field");

    // The armed robot's charge bar, under its energy bar.
    const charge = await page.evaluate(() => {
      const canvas = document.getElementById("field");
      const robot = window.arenaViewer.snapshot.robots.find((r) => r.name === "hugger");
      const r = Math.max(9, 10 * window.arenaViewer.view.scale);
      const [px, py] = window.arenaViewer.canvasPixel(robot.x, robot.y);
      const ratio = canvas.width / canvas.clientWidth;
      const barWidth = Math.max(24, r * 2.4);
      const y = Math.round(py + (r + 4 + 12 + 2) * ratio);
      const x = Math.round(px + (-barWidth / 2 + barWidth * 0.3) * ratio);
      return [...canvas.getContext("2d").getImageData(x, y, 1, 1).data.slice(0, 3)];
    });
    assert.ok(near(charge, [0xb0, 0x8d, 0x2e], 25), `hugger's charge bar: ${charge}`);

    // Zoom in, select hugger and follow it: it stays in the middle.
    await page.click("#zoom-in");
    await page.click("#zoom-in");
    const huggerId = await page.evaluate(() => window.arenaViewer.snapshot.robots.find((r) => r.name === "hugger").id);
    await page.evaluate((id) => window.arenaViewer.select(id), huggerId);
    await page.check("#follow");
    await waitUntil(page, "the view follows hugger", () => {
      const v = window.arenaViewer.view;
      return v.follow && v.zoom > 2 && Math.abs(v.center.x - 500) < 0.01 && Math.abs(v.center.y - 500) < 0.01;
    });
    await page.waitForTimeout(100);
    const middle = await page.evaluate(() => {
      const canvas = document.getElementById("field");
      const [px, py] = window.arenaViewer.canvasPixel(500, 500);
      return { px, py, cx: canvas.width / 2, cy: canvas.height / 2 };
    });
    assert.ok(Math.abs(middle.px - middle.cx) <= 1 && Math.abs(middle.py - middle.cy) <= 1, JSON.stringify(middle));
    await checkLabels("zoomed in");
    assert.ok((await page.evaluate(() => window.arenaViewer.labels)).length < crowd.length, "the walls are out of the zoomed view");
    // Loner in the middle, at the largest zoom.
    await page.uncheck("#follow");
    await page.evaluate(() => window.arenaViewer.select(window.arenaViewer.snapshot.robots.find((r) => r.name === "Loner").id));
    await page.check("#follow");
    for (let k = 0; k < 8; k++) await page.click("#zoom-in");
    assert.equal(await page.evaluate(() => window.arenaViewer.view.zoom), 16);
    await page.waitForTimeout(100);
    await legible("at the largest zoom");

    // The field point under the mouse.
    const box = await page.evaluate(() => {
      const b = document.getElementById("field").getBoundingClientRect();
      return { left: b.left, top: b.top, width: b.width, height: b.height };
    });
    await page.mouse.move(box.left + box.width / 2 + 40, box.top + box.height / 2 - 20);
    const pointer = await page.evaluate(([x, y]) => {
      const [fx, fy] = window.arenaViewer.fieldPoint(x, y);
      return { shown: document.getElementById("pointer").textContent, fx, fy };
    }, [box.width / 2 + 40, box.height / 2 - 20]);
    assert.equal(pointer.shown, `x ${pointer.fx.toFixed(1)}, y ${pointer.fy.toFixed(1)}`);
    // Right of and above Loner, in the middle; 40 and 20 pixels at the zoom.
    const scale = await page.evaluate(() => window.arenaViewer.view.scale);
    assert.ok(Math.abs(pointer.fx - (700 + 40 / scale)) < 0.1 && Math.abs(pointer.fy - (300 + 20 / scale)) < 0.1, JSON.stringify(pointer));

    // A recording without the panel's newer values: a dash, not a wrong 0.
    await page.click("#zoom-fit");
    await page.evaluate(() => window.arenaViewer.select(window.arenaViewer.snapshot.robots.find((r) => r.name === "TopWallRunner").id));
    const old = await page.evaluate(() => {
      const panel = {};
      for (const dd of document.querySelectorAll("#debug dd")) panel[dd.dataset.field] = dd.textContent;
      return { panel, parts: document.querySelector("#debug .debug-parts").textContent };
    });
    assert.equal(old.panel.throttle, "—");
    assert.equal(old.panel.speed, "—");
    assert.equal(old.panel.charge, "60 %");
    assert.equal(old.parts, "not in this recording");

    // 800 px wide: nothing scrolls sideways, every name on one line, and
    // the Energy column in view.
    await page.setViewportSize({ width: 800, height: 600 });
    await page.waitForTimeout(200);
    await waitUntil(page, "the field is drawn at the new size", () => window.arenaViewer.drawn === window.arenaViewer.snapshot);
    const narrow = await page.evaluate(() => {
      const side = document.getElementById("side").getBoundingClientRect();
      const energy = document.querySelector("#scoreboard th.energy").getBoundingClientRect();
      const lines = [...document.querySelectorAll("#scoreboard td.name")].map((td) => {
        const range = document.createRange();
        range.selectNodeContents(td);
        return [td.textContent, range.getClientRects().length];
      });
      const scroll = document.querySelector(".table-scroll");
      return {
        pageWidth: document.documentElement.scrollWidth,
        tableOverflow: scroll.scrollWidth - scroll.clientWidth,
        energyInside: energy.width > 0 && energy.right <= side.right,
        lines,
      };
    });
    assert.ok(narrow.pageWidth <= 800, JSON.stringify(narrow));
    assert.equal(narrow.tableOverflow, 0, JSON.stringify(narrow));
    assert.ok(narrow.energyInside, JSON.stringify(narrow));
    for (const [name, count] of narrow.lines) assert.equal(count, 1, `${name} on one line`);
    await checkLabels("at 800 px");
    assert.deepEqual(pageErrors, []);
  } finally {
    await browser.close();
    await stop(arena);
  }
});
