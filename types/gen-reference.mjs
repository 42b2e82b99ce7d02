// Writes the API reference of docs/scripting.md from types/robot.d.ts, between
// the reference markers, so the guide and the declarations cannot drift.
//   node types/gen-reference.mjs           rewrite the guide's reference
//   node types/gen-reference.mjs --check   fail if the guide is out of date
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { loadModel, repoRoot } from "./api_model.mjs";

export const guidePath = path.join(repoRoot, "docs/scripting.md");
const BEGIN = "<!-- reference:begin (made by types/gen-reference.mjs from types/robot.d.ts; edit those, not this) -->";
const END = "<!-- reference:end -->";

function access(member) {
  if (member.kind !== "property") return "";
  return member.readonly ? " *(read-only)*" : " *(read and write)*";
}

export function renderReference(groups) {
  const lines = [BEGIN, ""];
  for (const group of groups) {
    const title = group.prose ? group.title : "`" + group.title + "`";
    const type = group.key === "globals" || group.key === group.title ? "" : ` (type \`${group.key}\`)`;
    lines.push(`### ${title}${type}`, "");
    if (group.doc) lines.push(group.doc, "");
    for (const member of group.members) {
      for (const form of member.overloads || [member]) {
        lines.push(`- \`${form.text}\`${access(member)}: ${form.doc}`);
      }
    }
    lines.push("");
  }
  lines.push(END);
  return lines.join("\n");
}

export function updatedGuide(guide, reference) {
  const begin = guide.indexOf(BEGIN);
  const end = guide.indexOf(END);
  if (begin < 0 || end < begin) throw new Error(`${guidePath} lacks the reference markers`);
  return guide.slice(0, begin) + reference + guide.slice(end + END.length);
}

const invokedDirectly = process.argv[1] && path.resolve(process.argv[1]) === new URL(import.meta.url).pathname;
if (invokedDirectly) {
  const guide = readFileSync(guidePath, "utf8");
  const updated = updatedGuide(guide, renderReference(loadModel()));
  if (process.argv.includes("--check")) {
    if (updated !== guide) {
      console.error("docs/scripting.md's reference differs from types/robot.d.ts: run node types/gen-reference.mjs");
      process.exit(1);
    }
    console.log("docs/scripting.md's reference matches types/robot.d.ts");
  } else if (updated !== guide) {
    writeFileSync(guidePath, updated);
    console.log("docs/scripting.md: reference rewritten");
  }
}
