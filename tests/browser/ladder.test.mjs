// The ladder's pages in a real browser: a `ladder serve` with local workers
// plays two sample robots; its leaderboard, a robot's page (with the SVG
// rating chart) and a match's page must load without errors under their
// strict content-security policy, fetch nothing else, and the match's
// replay link must open the viewer served by the ladder and play the stored
// recording. A melee ladder's match page lists all its slots.
//
// Environment: LADDER_BINARY (the built ladder; arena and robot beside it),
// SOURCE_DIR (for the samples), OUTPUT_DIR (where the screenshots go),
// CHROMIUM (optional; else chromium on PATH).
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, requiredEnv } from "./chromium.mjs";

const ladderBinary = requiredEnv("LADDER_BINARY");
const sourceDir = requiredEnv("SOURCE_DIR");
const outputDir = process.env.OUTPUT_DIR || process.cwd();
const workDir = mkdtempSync(path.join(tmpdir(), "ladder-browser-test-"));
let server = null;
after(() => {
  if (server) server.kill("SIGTERM");
  rmSync(workDir, { recursive: true, force: true });
});

function startLadder(name = "ladder", extra = []) {
  const child = spawn(ladderBinary, ["serve", "--db", path.join(workDir, `${name}.sqlite`), "--port", "0",
    "--local-workers", "2", "--time-limit", "6", "--qualification-time-limit", "3",
    "--cache", path.join(workDir, `${name}-cache`), ...extra], { stdio: ["ignore", "pipe", "pipe"] });
  if (server) server.kill("SIGTERM");
  server = child;
  let output = "";
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`ladder did not start:\n${output}`)), 15000);
    const take = (chunk) => {
      output += chunk.toString();
      const m = output.match(/serving on (http:\/\/127\.0\.0\.1:\d+)\//);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    };
    child.stdout.on("data", take);
    child.stderr.on("data", take);
  });
}

async function until(what, fn, ms = 60000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting until ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// A page's facts, with every request it made and every error it reported.
async function visit(context, url, facts) {
  const page = await context.newPage();
  const requests = [];
  const problems = [];
  page.on("request", (r) => requests.push(r.url()));
  page.on("pageerror", (e) => problems.push(e.message));
  page.on("console", (m) => { if (m.type() === "error") problems.push(m.text()); });
  const response = await page.goto(url);
  const policy = response.headers()["content-security-policy"];
  const found = await page.evaluate(facts);
  return { page, requests, problems, policy, found };
}

// Follows a match page's replay link into the viewer and waits until the
// stored recording has loaded (and, with `advances`, begun to play); the
// errors the viewer reported meanwhile.
async function followReplay(page, { advances = false } = {}) {
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  await Promise.all([page.waitForURL(/\/viewer\/\?replay=/), page.click("a#replay")]);
  await page.waitForFunction(() => window.arenaViewer && window.arenaViewer.replay.frames > 10,
    null, { timeout: 20000 });
  if (advances) {
    await page.waitForFunction(() => window.arenaViewer.mode === "replay" && window.arenaViewer.replay.index > 0,
      null, { timeout: 20000 });
  }
  return problems;
}

// A new player, and each named sample robot uploaded under it.
async function submitSamples(base, playerName, names) {
  const player = await (await fetch(`${base}/api/players`, { method: "POST",
    headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: playerName }) })).json();
  for (const name of names) {
    const content = readFileSync(path.join(sourceDir, "examples", `${name}.js`), "utf8");
    const answer = await fetch(`${base}/api/robots/${name}/versions`, { method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${player.token}` },
      body: JSON.stringify({ files: [{ name: `${name}.js`, content }] }) });
    assert.equal(answer.status, 201);
  }
  return player;
}

test("the ladder's pages load under their policy and a replay link plays in the viewer", async () => {
  const base = await startLadder();
  await submitSamples(base, "ada", ["hunter", "evader"]);
  const match = await until("a ladder match with a replay", async () => {
    const robot = await (await fetch(`${base}/api/robots/hunter`)).json();
    return robot.recentMatches.find((m) => m.kind === "ladder" && m.replay);
  });
  await until("the leaderboard rates both", async () =>
    (await (await fetch(`${base}/api/leaderboard`)).json()).robots?.length === 2);

  const context = await launchBrowser(workDir, { width: 1200, height: 900 });
  try {
    const strict = "default-src 'none'; style-src 'unsafe-inline'; img-src data:";
    const board = await visit(context, `${base}/`, () => ({
      rows: [...document.querySelectorAll("table#leaderboard tbody tr td:nth-child(2)")].map((td) => td.textContent),
      links: [...document.querySelectorAll("table#leaderboard a")].map((a) => a.getAttribute("href")),
    }));
    assert.deepEqual([...board.found.rows].sort(), ["evader", "hunter"]);
    assert.deepEqual([...board.found.links].sort(), ["/robots/evader", "/robots/hunter"]);
    assert.equal(board.policy, strict);
    assert.deepEqual(board.problems, []);
    assert.deepEqual(board.requests, [`${base}/`], "the leaderboard fetched something");
    await board.page.screenshot({ path: path.join(outputDir, "ladder-leaderboard.png"), fullPage: true });

    const robot = await visit(context, `${base}/robots/hunter`, () => {
      const chart = document.querySelector("svg#rating-chart");
      const box = chart ? chart.getBoundingClientRect() : { width: 0, height: 0 };
      return {
        points: document.querySelectorAll("svg#rating-chart circle").length,
        size: [box.width, box.height],
        versions: document.querySelectorAll("table#versions tbody tr").length,
        recent: document.querySelectorAll("table#recent tbody tr").length,
      };
    });
    assert.ok(robot.found.points >= 1, "the chart has a point");
    assert.ok(robot.found.size[0] > 100 && robot.found.size[1] > 50, `chart size ${robot.found.size}`);
    assert.equal(robot.found.versions, 1);
    assert.ok(robot.found.recent >= 1);
    assert.equal(robot.policy, strict);
    assert.deepEqual(robot.problems, []);
    assert.deepEqual(robot.requests, [`${base}/robots/hunter`]);
    await robot.page.screenshot({ path: path.join(outputDir, "ladder-robot.png"), fullPage: true });

    const matchPage = await visit(context, `${base}/matches/${match.id}`, () => ({
      slots: document.querySelectorAll("table#slots tbody tr").length,
      replay: document.querySelector("a#replay")?.getAttribute("href") ?? "",
    }));
    assert.equal(matchPage.found.slots, 2);
    assert.equal(matchPage.found.replay, `/viewer/?replay=/api/matches/${match.id}/recording`);
    assert.deepEqual(matchPage.problems, []);
    await matchPage.page.screenshot({ path: path.join(outputDir, "ladder-match.png"), fullPage: true });

    // The link opens the viewer, which loads the stored recording and plays it.
    assert.deepEqual(await followReplay(matchPage.page, { advances: true }), []);
    await matchPage.page.screenshot({ path: path.join(outputDir, "ladder-replay.png") });
  } finally {
    await context.close();
  }
});

test("a melee match's page lists every slot under the same policy", async () => {
  const base = await startLadder("melee", ["--format", "melee", "--melee-size", "3"]);
  await submitSamples(base, "mel", ["hunter", "evader", "scanner"]);
  const match = await until("a melee of three with a replay", async () => {
    const robot = await (await fetch(`${base}/api/robots/hunter`)).json();
    return robot.recentMatches.find((m) => m.format === "melee" && m.replay);
  });
  const context = await launchBrowser(workDir, { width: 1200, height: 900 });
  try {
    const matchPage = await visit(context, `${base}/matches/${match.id}`, () => ({
      robots: [...document.querySelectorAll("table#slots tbody tr td:nth-child(2)")].map((td) => td.textContent),
      places: [...document.querySelectorAll("table#slots tbody tr td:nth-child(4)")].map((td) => td.textContent),
      summary: document.querySelector("#summary")?.textContent ?? "",
      replay: document.querySelector("a#replay")?.getAttribute("href") ?? "",
    }));
    assert.deepEqual([...matchPage.found.robots].sort(), ["evader", "hunter", "scanner"]);
    // The standings by place: the placed in order, those that never entered last.
    const placed = matchPage.found.places.filter((p) => p !== "-").map(Number);
    assert.deepEqual(placed, [...placed].sort((a, b) => a - b));
    assert.equal(placed[0], 1);
    assert.match(matchPage.found.summary, /melee of 3/);
    assert.equal(matchPage.found.replay, `/viewer/?replay=/api/matches/${match.id}/recording`);
    assert.equal(matchPage.policy, "default-src 'none'; style-src 'unsafe-inline'; img-src data:");
    assert.deepEqual(matchPage.problems, []);
    assert.deepEqual(matchPage.requests, [`${base}/matches/${match.id}`]);
    await matchPage.page.screenshot({ path: path.join(outputDir, "ladder-melee-match.png"), fullPage: true });
    // Its replay loads in the viewer as a pair's does.
    assert.deepEqual(await followReplay(matchPage.page), []);
  } finally {
    await context.close();
  }
});
