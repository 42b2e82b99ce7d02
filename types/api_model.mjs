// Reads types/robot.d.ts with the TypeScript compiler into a plain model of
// the script interface: groups (the global functions, each object, class and
// helper interface) with their members, signatures and one-line docs. The
// guide's reference and the run-time check of the client are both made from
// this model, so they follow the declarations.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "..");
export const declarationsPath = path.join(here, "robot.d.ts");

function loadTypeScript() {
  const require = createRequire(path.join(repoRoot, "tools/typecheck/package.json"));
  try {
    return require("typescript");
  } catch {
    throw new Error("the TypeScript compiler is missing in tools/typecheck: run scripts/install-deps");
  }
}

// How each declared interface or class reaches a script. `name` prefixes its
// members in the reference; `runtime` is the expression a probe script looks
// members up on (null: a shape of values only, nothing to find at run time).
const GROUPS = {
  DateConstructor: { title: "Date.now", name: "Date", runtime: "Date" },
  Vector: { title: "Vector", name: "vector", runtime: "Vector.prototype", constructorName: "Vector", complete: true },
  SensedRobot: { title: "SensedRobot", name: "sensedRobot", runtime: "SensedRobot.prototype", constructorName: "SensedRobot", complete: true },
  SensedMunition: { title: "SensedMunition", name: "sensedMunition", runtime: "SensedMunition.prototype", constructorName: "SensedMunition", complete: true },
  Robot: { title: "robot", name: "robot", runtime: "robot", complete: true },
  Graphics: { title: "graphics", name: "graphics", runtime: "graphics", complete: true },
  VectorLike: { title: "Points given to the helpers", prose: true, name: "point", runtime: null },
  Tracker: { title: "Tracker objects", prose: true, name: "tracker", runtime: "new lib.Tracker()", complete: true },
  TrackerConstructor: { title: "new lib.Tracker", name: "lib.Tracker", runtime: "lib.Tracker" },
  LibRobot: { title: "lib", name: "lib", runtime: "lib", complete: true },
  ArenaConnection: { title: "What connectToArena returns", prose: true, name: "connection", runtime: null },
  Target: { title: "Targets", prose: true, name: "target", runtime: null },
  HitEvent: { title: "What the \"hit\" event gives", prose: true, name: "hit", runtime: null },
  WallEvent: { title: "What the \"wall\" event gives", prose: true, name: "wall", runtime: null },
  DestroyedEvent: { title: "What the \"destroyed\" event gives", prose: true, name: "destroyed", runtime: null },
  RobotConsole: { title: "console", name: "console", runtime: "console", complete: true },
};

// The engine shows these function lengths although the declared parameters
// differ: taunt requires its text but is defined with length 0.
export const LENGTH_EXCEPTIONS = { "robot.taunt": 0 };

function docOf(ts, node) {
  const docs = ts.getJSDocCommentsAndTags(node).filter((d) => d.kind === ts.SyntaxKind.JSDoc);
  const last = docs[docs.length - 1];
  if (!last || !last.comment) return "";
  const text = typeof last.comment === "string" ? last.comment : last.comment.map((c) => c.text).join("");
  return text.replace(/\s+/g, " ").trim();
}

function paramsOf(source, node) {
  return node.parameters.map((p) => ({
    name: p.name.getText(source),
    optional: Boolean(p.questionToken),
    text: p.getText(source),
  }));
}

function signatureText(source, node) {
  const typeParams = node.typeParameters ? `<${node.typeParameters.map((t) => t.getText(source)).join(", ")}>` : "";
  const params = node.parameters.map((p) => p.getText(source)).join(", ");
  const result = node.type ? `: ${node.type.getText(source)}` : "";
  return `${typeParams}(${params})${result}`;
}

// A member: { kind: "method"|"property"|"construct", name, params, text, doc,
// readonly, type }.
function memberOf(ts, source, node, group) {
  const qualified = (name) => (group.name ? `${group.name}.${name}` : name);
  if (ts.isMethodSignature(node) || ts.isMethodDeclaration(node) || ts.isFunctionDeclaration(node)) {
    const name = node.name.getText(source);
    return { kind: "method", name, qualified: qualified(name), params: paramsOf(source, node),
             text: qualified(name) + signatureText(source, node), doc: docOf(ts, node) };
  }
  if (ts.isPropertySignature(node) || ts.isPropertyDeclaration(node)) {
    const name = node.name.getText(source);
    const readonly = Boolean(node.modifiers && node.modifiers.some((m) => m.kind === ts.SyntaxKind.ReadonlyKeyword));
    const type = node.type.getText(source);
    return { kind: "property", name, qualified: qualified(name), readonly, type,
             text: `${qualified(name)}: ${type}`, doc: docOf(ts, node) };
  }
  if (ts.isConstructSignatureDeclaration(node) || ts.isConstructorDeclaration(node)) {
    const name = group.constructorName || group.name;
    return { kind: "construct", name: "new", qualified: `new ${name}`, params: paramsOf(source, node),
             text: `new ${name}${signatureText(source, node)}`, doc: docOf(ts, node) };
  }
  throw new Error(`unexpected member in ${group.title}: ${node.getText(source)}`);
}

// The model: an array of groups { key, title, name, runtime, complete, doc,
// members }, in declaration order; the global functions and variables are the
// first group.
export function loadModel(file = declarationsPath) {
  const ts = loadTypeScript();
  const source = ts.createSourceFile(file, readFileSync(file, "utf8"), ts.ScriptTarget.ES2022, true);
  const globals = { key: "globals", title: "Global functions and values", prose: true, name: "", runtime: "globalThis",
                    doc: "", members: [] };
  const groups = [globals];
  for (const statement of source.statements) {
    if (ts.isFunctionDeclaration(statement)) {
      const member = memberOf(ts, source, statement, globals);
      const earlier = globals.members.find((m) => m.kind === "method" && m.name === member.name);
      if (earlier) {
        earlier.overloads.push(member);
      } else {
        member.overloads = [member];
        globals.members.push(member);
      }
    } else if (ts.isVariableStatement(statement)) {
      for (const decl of statement.declarationList.declarations) {
        const name = decl.name.getText(source);
        const type = decl.type.getText(source);
        const constant = (statement.declarationList.flags & ts.NodeFlags.Const) !== 0;
        globals.members.push({ kind: "property", name, qualified: name, readonly: constant, type,
                               text: `${name}: ${type}`, doc: docOf(ts, statement) });
      }
    } else if (ts.isInterfaceDeclaration(statement) || ts.isClassDeclaration(statement)) {
      const key = statement.name.getText(source);
      const group = GROUPS[key];
      if (!group) throw new Error(`types/api_model.mjs does not know how scripts reach ${key}: add it to GROUPS`);
      groups.push({ key, ...group, doc: docOf(ts, statement),
                    members: statement.members.filter((m) => !(m.name && ts.isPrivateIdentifier(m.name)))
                      .map((m) => memberOf(ts, source, m, group)) });
    } else {
      throw new Error(`unexpected declaration: ${statement.getText(source).slice(0, 60)}`);
    }
  }
  return groups;
}
