// What a live page received, kept as a recording in the arena's format (one
// snapshot a line, the first with every shape, later ones with the shape
// changes, console lines and outcomes that came with them), so that once
// the arena has gone the page can still offer the match: to save, or to
// replay in the page. It starts when the page connects, and stops keeping
// at a size limit rather than take the browser's memory.

const KEPT_CHARS_LIMIT = 256 * 1024 * 1024;

// Two sets of shape changes as one: the boards' entries are applied in
// order, so the later ones follow the earlier ones; a full state starts
// afresh.
function joinChanges(first, second) {
  if (!first) return second;
  if (second.full) return second;
  return { ...first, boards: [...(first.boards || []), ...(second.boards || [])] };
}

export class StreamKeeper {
  constructor() {
    this.clear();
  }

  clear() {
    this.lines = [];
    this.chars = 0;
    this.full = false; // stopped at the size limit
    this.pendingShapes = null; // shape changes since the last kept line
    this.console = [];
    this.outcomes = [];
    this.firstTime = null;
    this.lastTime = null;
    this.lastTick = null;
  }

  // A new arena run: what came before belongs to another match.
  hello(message) {
    this.clear();
    this.console = Array.isArray(message.console) ? [...message.console] : [];
    this.outcomes = Array.isArray(message.outcomes) ? [...message.outcomes] : [];
  }

  shapes(changes) {
    if (changes && Array.isArray(changes.boards)) this.pendingShapes = joinChanges(this.pendingShapes, changes);
  }

  consoleLines(lines) {
    if (Array.isArray(lines)) this.console.push(...lines);
  }

  outcomesOf(outcomes) {
    if (Array.isArray(outcomes)) this.outcomes.push(...outcomes);
  }

  // A snapshot as the stream sent it (parsed), with what came before it.
  snapshot(message) {
    if (this.full) return;
    // A match that is over repeats its last picture: kept once, and again
    // only with what came after it (how the clients then ended).
    const nothingNew = !this.pendingShapes && this.console.length === 0 && this.outcomes.length === 0;
    if (message.tick === this.lastTick && nothingNew) return;
    const line = { ...message, console: this.console };
    if (this.outcomes.length) line.outcomes = this.outcomes;
    // The first line must hold every shape: the stream's first shapes
    // message is the whole state, and an empty board list is a state too.
    if (this.pendingShapes) line.shapeChanges = this.pendingShapes;
    else if (this.lines.length === 0) line.shapeChanges = { full: true, boards: [] };
    const text = JSON.stringify(line);
    if (this.chars + text.length > KEPT_CHARS_LIMIT) {
      this.full = true;
      return;
    }
    this.lines.push(text);
    this.chars += text.length + 1;
    this.pendingShapes = null;
    this.lastTick = message.tick;
    this.console = [];
    this.outcomes = [];
    if (this.firstTime === null) this.firstTime = message.clock.elapsed;
    this.lastTime = message.clock.elapsed;
  }

  get empty() {
    return this.lines.length === 0;
  }

  text() {
    return this.lines.length ? this.lines.join("\n") + "\n" : "";
  }
}
