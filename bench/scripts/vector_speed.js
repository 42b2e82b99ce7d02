// Script speed: three kinds of robot maths, timed inside the script.
//   construct  1e6 times: make a Vector, add another to it, take the length;
//   prediction 50 targets tracked for 200 steps with lib.Tracker, each step
//              predicting where every target will be and aiming at it;
//   aim        1,000 bouncing targets, each aimed at with lib.intercept and
//              turned toward, as a robot does on every sighting.
// The same file runs under the client and under node. BENCH_VECTOR (set by a
// prelude) picks the vectors: "native" keeps the global Vector, "plain" swaps
// in a constructor of plain script objects. librobot.js makes its vectors with
// the global Vector, so the swap reaches every helper. One kind per process,
// so the engine never sees both shapes at one call site. Prints one JSON line
// with each workload's seconds and checksum.
if (typeof print === "undefined") {
  globalThis.print = console.log;
}
function PlainVector(x, y) {
  this.x = x;
  this.y = y;
}
if (typeof Vector === "undefined") {
  globalThis.Vector = PlainVector;
}
if (typeof BENCH_VECTOR !== "undefined" && BENCH_VECTOR === "plain") {
  Vector = PlainVector;
}
if (typeof lib === "undefined") {
  // Node: load librobot.js from beside this file into the global scope.
  (0, eval)(require("fs").readFileSync(__dirname + "/librobot.js", "utf8"));
}
// The client's Date.now counts seconds; node's counts milliseconds.
var seconds = typeof performance !== "undefined"
    ? function () { return performance.now() / 1000; }
    : function () { return Date.now(); };
var SCALE = typeof BENCH_SCALE !== "undefined" ? BENCH_SCALE : 1;

// A fixed pseudo-random sequence, so every run sees the same numbers.
function randomSequence(seed) {
  return function () {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
}

function construct() {
  var count = 1000000 * SCALE;
  var step = new Vector(0.5, -0.25);
  var total = 0;
  for (var i = 0; i < count; i++) {
    var v = new Vector(i % 100, i % 7);
    total += lib.length(lib.add(v, step));
  }
  return total * 1e-6;
}

function prediction() {
  var TARGETS = 50, STEPS = 200, REPEATS = 50 * SCALE, DT = 0.05, SPEED = 300;
  var random = randomSequence(4242);
  var checksum = 0;
  for (var r = 0; r < REPEATS; r++) {
    var tracker = new lib.Tracker();
    var shooter = new Vector(500, 500);
    var targets = [];
    for (var i = 0; i < TARGETS; i++) {
      targets.push({
        position: new Vector(random() * 1000, random() * 1000),
        velocity: new Vector((random() - 0.5) * 200, (random() - 0.5) * 200)
      });
    }
    for (var step = 0; step < STEPS; step++) {
      var now = step * DT;
      for (var t = 0; t < TARGETS; t++) {
        var target = targets[t];
        target.position = lib.add(target.position, lib.scale(target.velocity, DT));
        tracker.see(t, target.position, now);
        var ahead = tracker.predict(t, 0.1);
        var aim = lib.intercept(shooter, ahead, tracker.velocity(t), SPEED);
        if (aim !== null) checksum += lib.distance(shooter, aim) * 1e-6;
      }
    }
  }
  return checksum;
}

function aim() {
  var TARGETS = 1000, ROUNDS = 500 * SCALE, FIELD = 1000, SPEED = 300, DT = 0.02;
  var random = randomSequence(12345);
  var targets = [];
  for (var i = 0; i < TARGETS; i++) {
    targets.push({
      position: new Vector(random() * FIELD, random() * FIELD),
      velocity: new Vector((random() - 0.5) * 200, (random() - 0.5) * 200)
    });
  }
  var shooter = new Vector(FIELD / 2, FIELD / 2);
  var checksum = 0;
  var heading = 0;
  for (var round = 0; round < ROUNDS; round++) {
    for (var t = 0; t < TARGETS; t++) {
      var target = targets[t];
      var point = lib.intercept(shooter, target.position, target.velocity, SPEED);
      if (point === null) continue;
      var wanted = lib.angleTo(shooter, point);
      heading = lib.normaliseAngle(heading + lib.shortestTurn(heading, wanted) * 0.5);
      checksum += lib.distance(shooter, point) * 1e-6;

      var next = lib.add(target.position, lib.scale(target.velocity, DT));
      var vx = target.velocity.x, vy = target.velocity.y;
      if (next.x < 0 || next.x > FIELD) vx = -vx;
      if (next.y < 0 || next.y > FIELD) vy = -vy;
      target.position = next;
      target.velocity = new Vector(vx, vy);
    }
  }
  return checksum;
}

var results = [];
[["construct", construct], ["prediction", prediction], ["aim", aim]].forEach(function (w) {
  var start = seconds();
  var checksum = w[1]();
  results.push("\"" + w[0] + "\": {\"seconds\": " + (seconds() - start) +
               ", \"checksum\": \"" + checksum.toFixed(6) + "\"}");
});
print("{" + results.join(", ") + "}");
if (typeof quit === "function") quit();
