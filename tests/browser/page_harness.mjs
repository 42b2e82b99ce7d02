// What the viewer's browser tests share: programs started and stopped
// with their output collected, and waiting on the page with a named reason.
import { spawn } from "node:child_process";

const started = [];

// Starts a program; `waitFor(regex)` resolves with the first match in its
// output, `exited` with how it ended.
export function start(program, args) {
  const child = spawn(program, args, { stdio: ["ignore", "pipe", "pipe"] });
  const run = { child, output: "" };
  started.push(run);
  const take = (chunk) => (run.output += chunk.toString());
  child.stdout.on("data", take);
  child.stderr.on("data", take);
  run.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  run.waitFor = async (regex, ms = 15000) => {
    const until = Date.now() + ms;
    for (;;) {
      const m = run.output.match(regex);
      if (m) return m;
      if (Date.now() > until || run.child.exitCode !== null) throw new Error(`no ${regex} in:\n${run.output}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  return run;
}

export async function stop(run) {
  if (run.child.exitCode === null && run.child.signalCode === null) run.child.kill("SIGTERM");
  const timer = setTimeout(() => run.child.kill("SIGKILL"), 5000);
  await run.exited;
  clearTimeout(timer);
}

export function stopAll() {
  return Promise.all(started.map((run) => stop(run)));
}

export async function waitUntil(page, what, fn, arg = null, timeout = 20000) {
  try {
    await page.waitForFunction(fn, arg, { timeout });
  } catch (error) {
    throw new Error(`timed out waiting until ${what}: ${error.message.split("\n")[0]}`);
  }
}
