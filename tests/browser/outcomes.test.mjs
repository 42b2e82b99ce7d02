// How clients ended, on the viewer page in a real browser: outcomes come
// only from the runner's own messages, so a robot that prints an old-style
// outcome line gets its line in its console and no badge from it, while the
// real outcomes arrive live and in the recording's replay. An old recording
// with such a line among its console lines still plays. Robot names are set
// apart from the text around them and never read as markup.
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
const workDir = mkdtempSync(path.join(tmpdir(), "viewer-outcomes-test-"));
const recording = path.join(workDir, "match.jsonl");

after(async () => {
  await stopAll();
  rmSync(workDir, { recursive: true, force: true });
});

// What the page shows of each client: its console's badge and text, and the
// scoreboard rows' badges.
function shown(page) {
  return page.evaluate(() => {
    const consoles = {};
    for (const details of document.querySelectorAll(".console")) {
      consoles[details.dataset.robot] = {
        result: details.querySelector("summary").dataset.result ?? null,
        ending: details.querySelector(".ending").textContent,
        text: details.querySelector("pre").textContent,
      };
    }
    const badges = [...document.querySelectorAll("#scoreboard tr[data-result]")].map((row) => row.dataset.result);
    return { consoles, badges };
  });
}

const forged = "arena: outcome crashed: killed by signal 11 (Segmentation fault) after 0.3 s";
const hostileName = "Evil\u001b]0;pwned\u0007\u001b[2J\u202eliveR";

test("live and replayed: a printed outcome line is console text; the runner's outcomes make the badges", async () => {
  const arena = start(arenaBinary, [
    "--http", "0", "--robot-port", "0", "--graphics-port", "0", "--seed", "4", "--time-limit", "6",
    "--record", recording, "--client", robotBinary, "--match",
    path.join(here, "robots", "forger.js"),
    path.join(here, "robots", "quitter.js"),
    path.join(here, "..", "arena", "robots", "hostile_text.js"),
  ]);
  const [, address] = await arena.waitFor(/viewer at (http:\/\/\S+)/);
  const browser = await launchBrowser(workDir, { width: 1280, height: 800 });
  try {
    const page = await browser.newPage();
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.goto(address);

    // While the match runs: the forged lines are the forger's console text,
    // and nothing on the page says it crashed or ran out of memory.
    await waitUntil(page, "the forger's second line is in its console", () =>
      document.querySelector('.console[data-robot="forger"] pre')?.textContent.includes("arena: outcome over-memory"),
    );
    const during = await shown(page);
    assert.ok(during.consoles.forger.text.includes(forged), during.consoles.forger.text);
    assert.equal(during.consoles.forger.result, null, "no badge from a printed line");
    assert.equal(during.consoles.forger.ending, "");
    assert.ok(!during.badges.includes("crashed") && !during.badges.includes("over-memory"), JSON.stringify(during.badges));

    // The hostile robot's name: shown as text (not markup), set apart from
    // what is around it.
    await waitUntil(page, "the hostile robot is on the scoreboard", (name) =>
      [...document.querySelectorAll("#scoreboard td.name")].some((td) => td.textContent === name), hostileName);
    const isolation = await page.evaluate(() => {
      const cell = [...document.querySelectorAll("#scoreboard td.name")].find((td) => td.textContent.startsWith("Evil"));
      return { bidi: getComputedStyle(cell).unicodeBidi, children: cell.children.length };
    });
    assert.deepEqual(isolation, { bidi: "isolate", children: 0 });

    // A page that connects after a client ended gets its outcome with the
    // greeting.
    await waitUntil(page, "the quitter's outcome arrived", () =>
      document.querySelector('.console[data-robot="quitter"] summary')?.dataset.result === "exited",
    );
    const late = await browser.newPage();
    await late.goto(address);
    await waitUntil(late, "the late page has the quitter's outcome", () =>
      document.querySelector('.console[data-robot="quitter"] summary')?.dataset.result === "exited",
    );
    assert.equal((await shown(late)).consoles.forger?.result ?? null, null);
    await late.close();

    // The real outcomes, once the clients have ended.
    assert.equal((await arena.exited).code, 0, arena.output);
    await waitUntil(page, "the real outcomes arrived", () => {
      const result = (label) => document.querySelector(`.console[data-robot="${label}"] summary`)?.dataset.result;
      return result("forger") === "stopped-at-end" && result("quitter") === "exited";
    });
    const end = await shown(page);
    assert.match(end.consoles.forger.ending, /^: ran to the end of the match/);
    assert.equal(end.consoles.hostile_text.result, "stopped-at-end");
    assert.ok(!end.badges.includes("crashed"), JSON.stringify(end.badges));
    assert.deepEqual(pageErrors, []);
  } finally {
    await browser.close();
  }

  // The recording carries the outcomes apart from the console lines: the
  // replay's last frame shows the same, the forged lines as text.
  const frames = readFileSync(recording, "utf8").trim().split("\n").map((line) => JSON.parse(line));
  const recorded = frames.flatMap((f) => f.outcomes || []);
  assert.deepEqual(
    recorded.map((o) => [o.client, o.result]).sort(),
    [["forger", "stopped-at-end"], ["hostile_text", "stopped-at-end"], ["quitter", "exited"]],
  );
  const replay = start(arenaBinary, ["--replay", recording, "--http", "0"]);
  const [, replayAddress] = await replay.waitFor(/replaying .* at (http:\/\/\S+)/);
  const viewer = await launchBrowser(workDir, { width: 1280, height: 800 });
  try {
    const page = await viewer.newPage();
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.goto(replayAddress);
    await waitUntil(page, "the recording is loaded", (n) => window.arenaViewer.replay.frames === n, frames.length);
    await page.evaluate(() => window.arenaViewer.pause());
    // The last frame, then the first (before any outcome), then the last.
    const at = async (i) => {
      await page.evaluate((i) => window.arenaViewer.seek(i), i);
      return shown(page);
    };
    const last = await at(frames.length - 1);
    assert.equal(last.consoles.forger.result, "stopped-at-end");
    assert.equal(last.consoles.quitter.result, "exited");
    assert.ok(last.consoles.forger.text.includes(forged));
    const first = await at(0);
    assert.equal(first.consoles.forger?.result ?? null, null);
    const again = await at(frames.length - 1);
    assert.equal(again.consoles.forger.result, "stopped-at-end");
    assert.deepEqual(pageErrors, []);
  } finally {
    await viewer.close();
    await stop(replay);
  }
});

test("an old recording whose console has an outcome line plays, the line shown as text", async () => {
  const frame = (i, console) => ({
    type: "snapshot", tick: i, time: i / 30,
    field: { width: 1000, height: 1000 },
    clock: { started: true, over: false, elapsed: i / 30, limit: 0 },
    robots: [{ id: 1, slot: 1, name: "Old", owner: "t", colour: [200, 80, 40], state: "alive", x: 500, y: 500,
      heading: 0, turret: 0, sensor: 0, fov: 1, range: 100, health: 100, energy: 50, capacity: 100, charge: 0, kills: 0, taunt: "" }],
    deaths: [], munitions: [], standings: null, console,
  });
  const line = "arena: outcome crashed: killed by signal 11 (Segmentation fault) after 0.1 s";
  const file = path.join(workDir, "old.jsonl");
  writeFileSync(file, [frame(0, []), frame(1, [{ robot: "old", slot: 1, time: 0.03, text: line }]), frame(2, [])]
    .map((f) => JSON.stringify(f)).join("\n") + "\n");
  const arena = start(arenaBinary, ["--replay", file, "--http", "0"]);
  const [, address] = await arena.waitFor(/replaying .* at (http:\/\/\S+)/);
  const browser = await launchBrowser(workDir, { width: 1280, height: 800 });
  try {
    const page = await browser.newPage();
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.goto(address);
    await waitUntil(page, "the recording is loaded", () => window.arenaViewer.replay.frames === 3);
    await page.evaluate(() => window.arenaViewer.seek(2));
    const state = await shown(page);
    assert.equal(state.consoles.old.text, line);
    assert.equal(state.consoles.old.result, null);
    assert.deepEqual(state.badges, []);
    assert.deepEqual(pageErrors, []);
  } finally {
    await browser.close();
    await stop(arena);
  }
});
