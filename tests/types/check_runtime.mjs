// Checks types/robot.d.ts against the real client: a probe script, run by the
// client binary with librobot.js, describes every declared member as the
// engine has it (a function and its length, a getter with or without a
// setter, a value's type), and lists the members of the complete objects so
// that an undeclared one is noticed too. No server is needed: the probe reads
// property descriptors, never the properties themselves.
//   node check_runtime.mjs ROBOT_BINARY LIBROBOT_JS
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { LENGTH_EXCEPTIONS, loadModel } from "../../types/api_model.mjs";

const [robotBinary, librobot] = process.argv.slice(2).map((p) => path.resolve(p));
if (!robotBinary || !librobot) {
  console.error("usage: node check_runtime.mjs ROBOT_BINARY LIBROBOT_JS");
  process.exit(2);
}

const groups = loadModel();

// What the probe should report for a declared member.
function expected(group, member) {
  if (member.kind === "method") {
    const declared = member.params.length;
    const length = member.qualified in LENGTH_EXCEPTIONS ? LENGTH_EXCEPTIONS[member.qualified] : declared;
    return `function/${length}`;
  }
  if (member.kind === "construct") return `function/${member.params.length}`;
  // Native properties are accessors; script-made ones hold values.
  const native = !["globals", "LibRobot", "Tracker"].includes(group.key);
  if (native) return member.readonly ? "getter" : "getter+setter";
  const primitive = { number: "number", string: "string", boolean: "boolean" }[member.type];
  if (primitive) return `value:${primitive}`;
  const constructorGroup = groups.find((g) => g.key === member.type && g.members.some((m) => m.kind === "construct"));
  if (constructorGroup) return `function/${constructorGroup.members.find((m) => m.kind === "construct").params.length}`;
  return "value:object";
}

// The probe: one entry per declared member, and the own member names of the
// objects whose declarations should be complete.
const checks = [];
const listings = [];
for (const group of groups) {
  if (!group.runtime) continue;
  for (const member of group.members) {
    // The match prelude defines these; a plain run does not.
    if (group.key === "globals" && member.kind === "property" && member.type.includes("undefined")) continue;
    const owner = member.kind === "construct" ? (group.constructorName || group.runtime) : group.runtime;
    const name = member.kind === "construct" ? null : member.name;
    checks.push({ label: member.qualified, owner, name, want: expected(group, member) });
  }
  if (group.complete) {
    const owner = group.key === "Tracker" ? "Object.getPrototypeOf(new lib.Tracker())" : group.runtime;
    listings.push({ key: group.key, owner, declared: group.members.map((m) => m.name) });
  }
}

const probe = `
function describeValue(v) {
  return typeof v === "function" ? "function/" + v.length : "value:" + typeof v;
}
function describe(owner, name) {
  if (name === null) return describeValue(owner);
  for (var o = owner; o; o = Object.getPrototypeOf(o)) {
    var d = Object.getOwnPropertyDescriptor(o, name);
    if (!d) continue;
    if (d.get || d.set) return (d.get ? "getter" : "") + (d.set ? "+setter" : "");
    return describeValue(d.value);
  }
  return "missing";
}
var report = { checks: {}, listings: {} };
${checks.map((c) => `try { report.checks[${JSON.stringify(c.label)}] = describe(${c.owner}, ${JSON.stringify(c.name)}); }
catch (e) { report.checks[${JSON.stringify(c.label)}] = "error: " + e; }`).join("\n")}
${listings.map((l) => `report.listings[${JSON.stringify(l.key)}] = Object.getOwnPropertyNames(${l.owner}).filter(function (n) { return n !== "constructor"; });`).join("\n")}
print("PROBE " + JSON.stringify(report));
quit();
`;

const dir = mkdtempSync(path.join(os.tmpdir(), "types-probe-"));
let output;
try {
  copyFileSync(librobot, path.join(dir, "librobot.js"));
  writeFileSync(path.join(dir, "probe.js"), probe);
  output = execFileSync(robotBinary, ["probe.js"], { cwd: dir, encoding: "utf8", timeout: 30000 });
} finally {
  rmSync(dir, { recursive: true, force: true });
}

const line = output.split("\n").find((l) => l.startsWith("PROBE "));
if (!line) {
  console.error("the probe printed no report; client output:\n" + output);
  process.exit(1);
}
const report = JSON.parse(line.slice("PROBE ".length));

const failures = [];
for (const c of checks) {
  const got = report.checks[c.label];
  if (got !== c.want) failures.push(`${c.label}: declared as ${c.want}, the client has ${got}`);
}
for (const l of listings) {
  for (const name of report.listings[l.key] || []) {
    if (!l.declared.includes(name)) failures.push(`${l.key}: the client has ${name}, which types/robot.d.ts does not declare`);
  }
}
if (failures.length) {
  console.error(failures.join("\n"));
  process.exit(1);
}
console.log(`types/robot.d.ts matches the client (${checks.length} members)`);
