// The tournament's report.html in a real browser: the system's Chromium,
// headless, driven by playwright-core. A small tournament of the samples is
// played; its page must load from the file alone (no request leaves it),
// parse without errors and show the ranking table, the rating chart, the
// heat map and a link to each match's recording. A second one, of robots
// that win, lose and never enter, drives the filters and the head-to-head
// view (every combination of them against what results.json says), the
// header cells' alignment, and the served report: its replay links open the
// viewer on that very recording, plain or compressed, and a match that kept
// no recording has no link.
//
// Environment: ARENA_BINARY (the built arena; the robot client beside it),
// SOURCE_DIR (for the samples), OUTPUT_DIR (where the screenshot goes),
// CHROMIUM (optional; else chromium on PATH).
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { gunzipSync } from "node:zlib";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, requiredEnv } from "./chromium.mjs";

const arenaBinary = requiredEnv("ARENA_BINARY");
const sourceDir = requiredEnv("SOURCE_DIR");
const outputDir = process.env.OUTPUT_DIR || process.cwd();
const workDir = mkdtempSync(path.join(tmpdir(), "tournament-report-test-"));
after(() => rmSync(workDir, { recursive: true, force: true }));

const kPolicy = "default-src 'none'; style-src 'unsafe-inline'; img-src data:";

function playTournament(out, scripts, extra = []) {
  const run = spawnSync(arenaBinary, ["--tournament", ...scripts, "--matches", "2", "--time-limit", "3",
    "--seed", "4", "--jobs", "6", "--out", out, ...extra], { encoding: "utf8", timeout: 120000 });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  return JSON.parse(readFileSync(path.join(out, "results.json"), "utf8"));
}

// Page errors and console errors of `page`, and every URL it requested.
function watch(page) {
  const seen = { requests: [], problems: [] };
  page.on("request", (r) => seen.requests.push(r.url()));
  page.on("pageerror", (e) => seen.problems.push(e.message));
  page.on("console", (m) => { if (m.type() === "error") seen.problems.push(m.text()); });
  return seen;
}

test("the report page shows the ranking, chart, heat map and match links", async () => {
  const out = path.join(workDir, "t");
  const samples = ["scanner.js", "hunter.js", "evader.js"].map((s) => path.join(sourceDir, "examples", s));
  playTournament(out, samples);
  const report = path.join(out, "report.html");
  assert.ok(existsSync(report));

  const context = await launchBrowser(workDir, { width: 1280, height: 1000 });
  try {
    const page = await context.newPage();
    const seen = watch(page);
    const url = pathToFileURL(report).href;
    await page.goto(url);

    const facts = await page.evaluate(() => {
      const count = (selector) => document.querySelectorAll(selector).length;
      const chart = document.querySelector("svg#rating-chart");
      const box = chart ? chart.getBoundingClientRect() : { width: 0, height: 0 };
      return {
        rankingRows: count("table#ranking tbody tr"),
        rankingNames: [...document.querySelectorAll("table#ranking tbody tr td:nth-child(2)")].map((td) => td.textContent),
        chartPoints: count("svg#rating-chart circle"),
        chartIntervals: count("svg#rating-chart g.rating line"),
        chartSize: [box.width, box.height],
        heatCells: count("svg#win-matrix g.cell rect"),
        heatLabels: count("svg#win-matrix g.cell text"),
        matchRows: count("table#matches tbody tr"),
        links: [...document.querySelectorAll("a.recording")].map((a) => a.getAttribute("href")),
        replay: document.querySelector("code.replay")?.textContent ?? "",
        serve: document.querySelector("#serve-command")?.textContent ?? "",
        policy: document.querySelector("meta[http-equiv=Content-Security-Policy]")?.getAttribute("content"),
        scripts: count("script"),
      };
    });
    assert.equal(facts.rankingRows, 3);
    assert.deepEqual([...facts.rankingNames].sort(), ["evader", "hunter", "scanner"]);
    assert.equal(facts.chartPoints, 3);
    assert.equal(facts.chartIntervals, 3);
    assert.ok(facts.chartSize[0] > 100 && facts.chartSize[1] > 50, `chart size ${facts.chartSize}`);
    assert.equal(facts.heatCells, 9);
    assert.equal(facts.heatLabels, 6);  // every off-diagonal pair met
    assert.equal(facts.matchRows, 6);
    assert.equal(facts.links.length, 6);
    for (const href of facts.links) assert.ok(existsSync(path.join(out, href)), href);
    assert.match(facts.replay, /--replay .*match-\d+\.jsonl/);
    // Opened as a file, the page says how to serve it to open replays in the viewer.
    assert.ok(facts.serve.endsWith(` --tournament-report ${out} --http 0`), facts.serve);
    assert.equal(facts.policy, kPolicy);
    assert.equal(facts.scripts, 0);
    assert.deepEqual(seen.problems, []);
    assert.deepEqual(seen.requests.filter((r) => r !== url), [], "the page fetched something");
    await page.screenshot({ path: path.join(outputDir, "tournament-report.png"), fullPage: true });
  } finally {
    await context.close();
  }
});

// ---- Filters, head-to-head, alignment, the served report -----------------

// Robots with every kind of result: one drives to the end, one quits
// halfway (it loses), one never enters (a script error).
function varietyScripts() {
  const robots = path.join(sourceDir, "tests", "browser", "robots");
  const broken = path.join(workDir, "broken.js");
  writeFileSync(broken, 'throw new Error("no robot today");\n');
  return [path.join(robots, "circler.js"), path.join(robots, "quitter.js"), broken];
}

let variety = null;
function varietyTournament() {
  if (!variety) {
    const out = path.join(workDir, "v");
    variety = { out, results: playTournament(out, varietyScripts()) };
  }
  return variety;
}

// The matches (by number) that the filters should leave showing, worked out
// from results.json alone: robot and against keep the matches a robot played
// in; an outcome is the chosen robot's own, or anyone's with none chosen.
function expectedRows(results, robot, against, outcome) {
  const shown = [];
  for (const m of results.matches) {
    const firsts = m.slots.filter((s) => s.entered && s.place === 1).length;
    const has = (s, o) => {
      const first = s.entered && s.place === 1;
      if (o === "won") return !m.failed && first && firsts === 1;
      if (o === "drawn") return !m.failed && first && firsts > 1;
      if (o === "lost") return !m.failed && !first;
      if (o.startsWith("end-")) return s.result === o.slice(4);
      throw new Error(`unknown outcome ${o}`);
    };
    const names = m.slots.map((s) => s.robot);
    if (robot && !names.includes(robot)) continue;
    if (against && !names.includes(against)) continue;
    if (outcome === "failed" && !m.failed) continue;
    if (outcome === "cut-short" && !m.cutShort) continue;
    if (outcome && outcome !== "failed" && outcome !== "cut-short") {
      const slots = robot ? m.slots.filter((s) => s.robot === robot) : m.slots;
      if (!slots.some((s) => has(s, outcome))) continue;
    }
    shown.push(m.number);
  }
  return shown;
}

// A pair's meetings from results.json: by which of the two had the earlier
// slot, who placed ahead (a robot that never entered places after all that
// did).
function expectedHeadToHead(results, a, b) {
  const rows = { a: [0, 0, 0, 0], b: [0, 0, 0, 0] };
  for (const m of results.matches) {
    const sa = m.slots.findIndex((s) => s.robot === a);
    const sb = m.slots.findIndex((s) => s.robot === b);
    if (sa < 0 || sb < 0 || m.failed) continue;
    const last = Math.max(0, ...m.slots.filter((s) => s.entered).map((s) => s.place));
    const place = (s) => (s.entered ? s.place : last + 1);
    const pa = place(m.slots[sa]);
    const pb = place(m.slots[sb]);
    const row = rows[sa < sb ? "a" : "b"];
    row[0] += 1;
    row[pa < pb ? 1 : pb < pa ? 2 : 3] += 1;
  }
  const total = rows.a.map((n, k) => n + rows.b[k]);
  return [rows.a, rows.b, total];
}

// The count the page shows under its filters, as laid out: generated by a
// style counter, it is in no DOM text, so it is read from Chromium's own
// layout (the counter's text and the words after it).
async function shownCount(cdp) {
  const snap = await cdp.send("DOMSnapshot.captureSnapshot", { computedStyles: [] });
  const texts = snap.documents[0].layout.text.filter((i) => i >= 0).map((i) => snap.strings[i]);
  const at = texts.findIndex((t) => / of \d+ matches shown$/.test(t));
  return at > 0 ? texts[at - 1] + texts[at] : null;
}

// Every table's header cells against the first row's cells of their column.
function misalignedHeaders(page) {
  return page.evaluate(() => {
    const wrong = [];
    for (const table of document.querySelectorAll("table")) {
      if (!table.checkVisibility()) continue;
      const heads = [...table.querySelectorAll("thead th")];
      const row = [...table.querySelectorAll("tbody tr")].find((r) => r.checkVisibility());
      if (!row) continue;
      heads.forEach((th, k) => {
        const td = row.children[k];
        const want = td && getComputedStyle(td).textAlign;
        const got = getComputedStyle(th).textAlign;
        if (want !== got) wrong.push(`${table.id || table.className} "${th.textContent}": ${got}, its column ${want}`);
      });
    }
    return wrong;
  });
}

test("the report's filters and head-to-head view follow results.json", async () => {
  const { out, results } = varietyTournament();
  const names = results.tournament.robots.map((r) => r.name);
  const context = await launchBrowser(workDir, { width: 1280, height: 1000 });
  try {
    const page = await context.newPage();
    const seen = watch(page);
    const cdp = await context.newCDPSession(page);
    const url = pathToFileURL(path.join(out, "report.html")).href;
    await page.goto(url);
    const options = await page.evaluate(() => {
      const values = (id) => [...document.querySelectorAll(`#${id} option`)].map((o) => [o.value, o.textContent]);
      return { robot: values("filter-robot"), against: values("filter-against"), outcome: values("filter-outcome") };
    });
    const robotValue = new Map(options.robot.filter(([v]) => v).map(([v, name]) => [name, v]));
    assert.deepEqual([...robotValue.keys()].sort(), [...names].sort());
    assert.deepEqual(options.against, options.robot);
    const outcomes = options.outcome.map(([v]) => v).filter((v) => v);
    // The places, and the clients' ends that happened: these robots ran to
    // the end, quit, and never entered.
    for (const o of ["won", "lost", "drawn", "end-stopped-at-end", "end-script-error"]) {
      assert.ok(outcomes.includes(o), `${o} in ${outcomes}`);
    }

    const state = () => page.evaluate(() => ({
      rows: [...document.querySelectorAll("#matches tbody tr")].filter((r) => r.checkVisibility())
        .map((r) => Number(r.cells[0].textContent)),
      panels: [...document.querySelectorAll(".h2h")].filter((p) => p.checkVisibility()).map((p) => ({
        title: p.querySelector("h3").textContent,
        rows: [...p.querySelectorAll("tbody tr")].map((r) => [...r.cells].slice(1).map((c) => Number(c.textContent))),
        heads: [...p.querySelectorAll("thead th")].map((th) => th.textContent),
      })),
      hint: document.querySelector("#h2h-hint").checkVisibility(),
    }));

    const choices = ["", ...names];
    let combinations = 0;
    for (const robot of choices) {
      for (const against of choices) {
        await page.selectOption("#filter-robot", robot ? robotValue.get(robot) : "");
        await page.selectOption("#filter-against", against ? robotValue.get(against) : "");
        for (const outcome of ["", ...outcomes]) {
          await page.selectOption("#filter-outcome", outcome);
          const what = `robot ${robot || "any"}, against ${against || "any"}, outcome ${outcome || "any"}`;
          const now = await state();
          const expected = expectedRows(results, robot, against, outcome);
          assert.deepEqual(now.rows, expected, what);
          assert.equal(await shownCount(cdp), `${expected.length} of ${results.matches.length} matches shown`, what);
          const pair = robot && against && robot !== against;
          assert.equal(now.hint, !(robot && against), what);
          assert.equal(now.panels.length, pair ? 1 : 0, what);
          if (pair) {
            const panel = now.panels[0];
            // The panel names the pair in the page's order; its rows are that
            // order's first robot in the earlier slot, the other, either.
            const [first, second] = panel.title.split(" vs ");
            assert.deepEqual([first, second].sort(), [robot, against].sort(), what);
            assert.deepEqual(panel.heads.slice(2), [`${first} ahead`, `${second} ahead`, "level"], what);
            assert.deepEqual(panel.rows, expectedHeadToHead(results, first, second), what);
            // Both ways, the same as the win matrix.
            const i = names.indexOf(first);
            const j = names.indexOf(second);
            const cells = results.winMatrix.cells;
            assert.deepEqual(panel.rows[2].slice(1), [cells[i][j].wins, cells[j][i].wins, cells[i][j].draws], what);
            assert.deepEqual(await misalignedHeaders(page), [], what);
          }
          combinations += 1;
        }
      }
    }
    assert.equal(combinations, choices.length * choices.length * (outcomes.length + 1));
    await page.selectOption("#filter-robot", robotValue.get(names[0]));
    await page.selectOption("#filter-against", robotValue.get(names[1]));
    await page.selectOption("#filter-outcome", "");
    await page.evaluate(() => document.querySelector("#match-filters").scrollIntoView());
    await page.screenshot({ path: path.join(outputDir, "tournament-report-head-to-head.png") });
    await page.selectOption("#filter-robot", "");
    await page.selectOption("#filter-against", "");
    await page.selectOption("#filter-outcome", "");
    assert.deepEqual(await misalignedHeaders(page), []);
    assert.deepEqual(seen.problems, []);
    assert.deepEqual(seen.requests.filter((r) => r !== url), [], "the page fetched something");
  } finally {
    await context.close();
  }
});

// Starts `arena --tournament-report DIR --http 0`; resolves with the process
// and the address it printed.
function serveReport(out) {
  const server = spawn(arenaBinary, ["--tournament-report", out, "--http", "0"], { stdio: ["ignore", "pipe", "pipe"] });
  let text = "";
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { server.kill("SIGKILL"); reject(new Error(`no address in: ${text}`)); }, 30000);
    const read = (chunk) => {
      text += chunk;
      const found = text.match(/report served at (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (found) {
        clearTimeout(timer);
        resolve({ server, address: found[1], output: () => text });
      }
    };
    server.stdout.on("data", read);
    server.stderr.on("data", read);
    server.on("exit", (code) => { clearTimeout(timer); reject(new Error(`exited ${code}: ${text}`)); });
  });
}

test("the served report opens the viewer on each kept recording", async () => {
  const { out, results } = varietyTournament();
  // One match kept no recording; another a plain one, as tournaments did
  // before they compressed their recordings.
  const compressed = (n) => path.join(out, "matches", `match-000${n}.jsonl.gz`);
  rmSync(compressed(2));
  writeFileSync(compressed(3).slice(0, -3), gunzipSync(readFileSync(compressed(3))));
  rmSync(compressed(3));
  const { server, address, output } = await serveReport(out);
  const exited = new Promise((resolve) => server.on("exit", (code, signal) => resolve({ code, signal })));
  const context = await launchBrowser(workDir, { width: 1280, height: 1000 });
  try {
    const page = await context.newPage();
    const seen = watch(page);
    await page.goto(address);
    const rows = await page.evaluate(() => [...document.querySelectorAll("#matches tbody tr")].map((r) => ({
      match: Number(r.cells[0].textContent),
      recording: r.querySelector("a.recording")?.getAttribute("href") ?? null,
      replay: r.querySelector("a.replay")?.getAttribute("href") ?? null,
      command: r.querySelector("code.replay")?.textContent ?? null,
    })));
    assert.equal(rows.length, results.matches.length);
    for (const row of rows) {
      const stem = `matches/match-${String(row.match).padStart(4, "0")}`;
      const kept = row.match === 2 ? null : row.match === 3 ? `${stem}.jsonl` : `${stem}.jsonl.gz`;
      assert.equal(row.recording, kept, `match ${row.match}`);
      assert.equal(row.replay, kept && `index.html?replay=${kept}`, `match ${row.match}`);
      assert.equal(row.command, null, "a served report needs no command");
    }
    assert.equal(await page.locator("#serve-note").count(), 0);
    assert.deepEqual(await misalignedHeaders(page), []);

    // A compressed recording goes as it is, marked as gzip data.
    const gz = await page.request.get(`${address}matches/match-0001.jsonl.gz`);
    assert.equal(gz.status(), 200);
    assert.equal(gz.headers()["content-type"], "application/gzip");
    assert.deepEqual([...(await gz.body()).subarray(0, 2)], [0x1f, 0x8b]);
    // Only the report, results.json, the viewer and kept recordings are there.
    for (const [target, status] of [["results.json", 200], ["index.html", 200], ["tournament.json", 404],
      ["matches/match-0003.jsonl", 200], ["matches/match-0001.json", 404], ["matches/match-0001.log", 404],
      ["matches/match-0002.jsonl.gz", 404], ["matches/match-0002.jsonl", 404],
      ["matches/match-0099.jsonl", 404], ["matches/..%2ftournament.json", 404]]) {
      assert.equal((await page.request.get(address + target)).status(), status, target);
    }

    // A click on a replay link opens the viewer on that recording.
    const firstRobot = results.matches[0].slots[0].robot;
    await page.selectOption("#filter-robot", { label: firstRobot });
    await page.click("#matches tbody tr:first-child a.replay");
    await page.waitForURL(/index\.html\?replay=matches\/match-0001\.jsonl\.gz$/);
    await page.waitForFunction(() => window.arenaViewer && window.arenaViewer.replay.frames > 0, null, { timeout: 20000 });
    const viewer = await page.evaluate(() => ({ mode: window.arenaViewer.mode, frames: window.arenaViewer.replay.frames }));
    assert.equal(viewer.mode, "replay");
    const lines = gunzipSync(readFileSync(compressed(1))).toString("utf8").split("\n").filter((l) => l.trim()).length;
    assert.ok(viewer.frames > 0 && viewer.frames <= lines, `${viewer.frames} frames of ${lines} lines`);
    // Back at the report, the filter chosen before is still applied.
    await page.goBack();
    await page.waitForSelector("#filter-robot");
    const back = await page.evaluate(() => ({
      robot: document.querySelector("#filter-robot").selectedOptions[0].textContent,
      rows: [...document.querySelectorAll("#matches tbody tr")].filter((r) => r.checkVisibility()).length,
    }));
    assert.deepEqual(back, { robot: firstRobot, rows: expectedRows(results, firstRobot, "", "").length });
    assert.deepEqual(seen.problems, []);
    assert.deepEqual(seen.requests.filter((r) => !r.startsWith(address)), [], "a request left the server");
  } finally {
    await context.close();
    server.kill("SIGINT");
  }
  const end = await exited;
  assert.equal(end.code, 0, output());
});
