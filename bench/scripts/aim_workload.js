// Script speed: a robot's aiming work, repeated. 1,000 targets move about the
// field and bounce off its walls; every round the shooter in the middle aims
// at each of them with lib.intercept and turns toward the aim point, as a
// robot does on every sighting. Runs unchanged under the client and under
// node: the shim below gives node what the client provides (print, Vector,
// librobot.js). The work runs twice: with the global Vector (the client's
// native class; under node the plain one) and with plain script objects, to
// tell the engine's speed from the Vector class's cost. Prints both times and
// checksums.
if (typeof print === "undefined") {
  globalThis.print = console.log;
}
// A vector made of a plain script object.
function PlainVector(x, y) {
  this.x = x;
  this.y = y;
}
if (typeof Vector === "undefined") {
  globalThis.Vector = PlainVector;
}
if (typeof lib === "undefined") {
  // Node: load librobot.js from beside this file into the global scope.
  (0, eval)(require("fs").readFileSync(__dirname + "/librobot.js", "utf8"));
}
// The client's Date.now counts seconds; node's counts milliseconds.
var seconds = typeof performance !== "undefined"
    ? function () { return performance.now() / 1000; }
    : function () { return Date.now(); };

var TARGETS = 1000;
var ROUNDS = typeof BENCH_ROUNDS !== "undefined" ? BENCH_ROUNDS : 500;
var FIELD = 1000;
var MUNITION_SPEED = 300;
var DT = 0.02;

// Aims at every target ROUNDS times, moving the targets between rounds.
// librobot.js makes its vectors with the global Vector, so swapping that
// global swaps what every helper allocates.
function aimAtTargets() {
  // A fixed pseudo-random sequence, so every run sees the same targets.
  var seed = 12345;
  function random() {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  }
  var targets = [];
  for (var i = 0; i < TARGETS; i++) {
    targets.push({
      position: new Vector(random() * FIELD, random() * FIELD),
      velocity: new Vector((random() - 0.5) * 200, (random() - 0.5) * 200)
    });
  }
  var shooter = new Vector(FIELD / 2, FIELD / 2);

  var start = seconds();
  var checksum = 0;
  var heading = 0;
  for (var round = 0; round < ROUNDS; round++) {
    for (var t = 0; t < TARGETS; t++) {
      var target = targets[t];
      var aim = lib.intercept(shooter, target.position, target.velocity, MUNITION_SPEED);
      if (aim === null) continue;
      var wanted = lib.angleTo(shooter, aim);
      heading = lib.normaliseAngle(heading + lib.shortestTurn(heading, wanted) * 0.5);
      checksum += lib.distance(shooter, aim) * 1e-6;

      var next = lib.add(target.position, lib.scale(target.velocity, DT));
      var vx = target.velocity.x, vy = target.velocity.y;
      if (next.x < 0 || next.x > FIELD) vx = -vx;
      if (next.y < 0 || next.y > FIELD) vy = -vy;
      target.position = next;
      target.velocity = new Vector(vx, vy);
    }
  }
  return { seconds: seconds() - start, checksum: checksum.toFixed(6) };
}

var withVector = aimAtTargets();
var GlobalVector = Vector;
Vector = PlainVector;
var withPlain = aimAtTargets();
Vector = GlobalVector;
print("{\"intercepts\": " + ROUNDS * TARGETS +
      ", \"vector_seconds\": " + withVector.seconds + ", \"vector_checksum\": " + withVector.checksum +
      ", \"plain_seconds\": " + withPlain.seconds + ", \"plain_checksum\": " + withPlain.checksum + "}");
if (typeof quit === "function") quit();
