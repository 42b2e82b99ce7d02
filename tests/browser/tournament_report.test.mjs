// The tournament's report.html in a real browser: the system's Chromium,
// headless, driven by playwright-core. A small tournament of the samples is
// played; its page must load from the file alone (no request leaves it),
// parse without errors and show the ranking table, the rating chart, the
// heat map and a link to each match's recording.
//
// Environment: ARENA_BINARY (the built arena; the robot client beside it),
// SOURCE_DIR (for the samples), OUTPUT_DIR (where the screenshot goes),
// CHROMIUM (optional; else chromium on PATH).
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, existsSync } from "node:fs";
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

test("the report page shows the ranking, chart, heat map and match links", async () => {
  const out = path.join(workDir, "t");
  const samples = ["scanner.js", "hunter.js", "evader.js"].map((s) => path.join(sourceDir, "examples", s));
  const run = spawnSync(arenaBinary, ["--tournament", ...samples, "--matches", "2", "--time-limit", "2",
    "--seed", "4", "--jobs", "6", "--out", out], { encoding: "utf8", timeout: 120000 });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  const report = path.join(out, "report.html");
  assert.ok(existsSync(report));

  const context = await launchBrowser(workDir, { width: 1280, height: 1000 });
  try {
    const page = await context.newPage();
    const requests = [];
    const problems = [];
    page.on("request", (r) => requests.push(r.url()));
    page.on("pageerror", (e) => problems.push(e.message));
    page.on("console", (m) => { if (m.type() === "error") problems.push(m.text()); });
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
    assert.deepEqual(problems, []);
    assert.deepEqual(requests.filter((r) => r !== url), [], "the page fetched something");
    await page.screenshot({ path: path.join(outputDir, "tournament-report.png"), fullPage: true });
  } finally {
    await context.close();
  }
});
