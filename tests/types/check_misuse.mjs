// Type-checks misuse.js against types/robot.d.ts with the compiler options of
// examples/jsconfig.json: every line marked "expect-error" must get an error
// and no other line may.
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { declarationsPath, repoRoot } from "../../types/api_model.mjs";

const ts = createRequire(path.join(repoRoot, "tools/typecheck/package.json"))("typescript");
const here = path.dirname(fileURLToPath(import.meta.url));
const fixture = path.join(here, "misuse.js");

const configPath = path.join(repoRoot, "examples/jsconfig.json");
const config = ts.readConfigFile(configPath, ts.sys.readFile);
if (config.error) throw new Error(ts.flattenDiagnosticMessageText(config.error.messageText, "\n"));
const { options, errors } = ts.convertCompilerOptionsFromJson(config.config.compilerOptions, path.dirname(configPath));
if (errors.length) throw new Error(errors.map((e) => ts.flattenDiagnosticMessageText(e.messageText, "\n")).join("\n"));

const program = ts.createProgram([declarationsPath, fixture], options);
const source = program.getSourceFile(fixture);
const errorLines = new Map();
for (const d of ts.getPreEmitDiagnostics(program)) {
  if (!d.file || d.file.fileName !== source.fileName) {
    console.error("error outside the fixture: " + ts.flattenDiagnosticMessageText(d.messageText, "\n"));
    process.exit(1);
  }
  const line = d.file.getLineAndCharacterOfPosition(d.start).line;
  errorLines.set(line, ts.flattenDiagnosticMessageText(d.messageText, " "));
}

const failures = [];
source.text.split("\n").forEach((text, line) => {
  const marked = /\/\/ expect-error\s*$/.test(text);
  if (marked && !errorLines.has(line)) failures.push(`misuse.js:${line + 1}: accepted, should be an error: ${text.trim()}`);
  if (!marked && errorLines.has(line)) failures.push(`misuse.js:${line + 1}: ${errorLines.get(line)}`);
});
if (failures.length) {
  console.error(failures.join("\n"));
  process.exit(1);
}
console.log("the declarations reject every misuse in misuse.js and accept the rest");
