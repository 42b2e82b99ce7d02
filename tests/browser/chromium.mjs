// What the browser tests share: their required environment and the system's
// Chromium, headless, launched through playwright-core with a fresh profile.
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

export function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const candidate of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${candidate}`]).toString().trim();
    } catch {
      // not on PATH
    }
  }
  throw new Error("chromium not found: install it (scripts/install-deps) or set CHROMIUM");
}

// A browser whose profile lives in a new folder under `profileParent`.
export async function launchBrowser(profileParent, viewport) {
  const isRoot = process.getuid?.() === 0;
  const args = [
    "--headless",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  if (isRoot) args.push("--no-sandbox");
  const userDataDir = mkdtempSync(path.join(profileParent, "chromium-profile-"));
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: findChromium(),
    headless: true,
    chromiumSandbox: !isRoot,
    args,
    viewport,
    timeout: 30000,
  });
}
