// librobot.js: the standard library every robot loads before its own script.
//
// It adds three global names and nothing else:
//   connectToArena()  connects the robot link and the graphics link;
//   lib               every other helper: vectors, angles, timers, aiming,
//                     events and tracking;
//   console           console.log and friends, which print as print() does.
// Angles are radians, counter-clockwise from the positive x axis, as the arena
// reports them. Points are Vector objects (anything with x and y is accepted;
// the helpers always return new Vector objects, which graphics calls need).
// Date.now() counts seconds, so the tracker works in seconds too.

/** @type {LibRobot} (types/robot.d.ts) */
var lib = (function () {
  "use strict";

  var TWO_PI = 2 * Math.PI;

  // ---- Vectors ----------------------------------------------------------

  // A new Vector(x, y): shorthand for drawing and arithmetic.
  function vec(x, y) {
    return new Vector(x, y);
  }

  // a + b.
  function add(a, b) {
    return new Vector(a.x + b.x, a.y + b.y);
  }

  // a - b: the vector from b to a.
  function subtract(a, b) {
    return new Vector(a.x - b.x, a.y - b.y);
  }

  // v * k.
  function scale(v, k) {
    return new Vector(v.x * k, v.y * k);
  }

  // The length of v.
  function length(v) {
    return Math.hypot(v.x, v.y);
  }

  // The distance between points a and b.
  function distance(a, b) {
    return Math.hypot(b.x - a.x, b.y - a.y);
  }

  // The direction from point `from` to point `to`, in [0, 2π): what to give
  // robot.orientation, robot.turret or robot.sensor to face `to`.
  function angleTo(from, to) {
    return normaliseAngle(Math.atan2(to.y - from.y, to.x - from.x));
  }

  // The vector of the given length pointing along `angle`; add it to a
  // position to get a point ahead of it.
  function fromAngle(angle, len) {
    return new Vector(Math.cos(angle) * len, Math.sin(angle) * len);
  }

  // ---- Angles -----------------------------------------------------------

  // The same direction as `angle`, brought into [0, 2π).
  function normaliseAngle(angle) {
    var a = angle % TWO_PI;
    if (a < 0) a += TWO_PI;
    // -1e-17 % 2π + 2π rounds to 2π itself.
    return a >= TWO_PI ? 0 : a;
  }

  // The signed turn from heading `from` to heading `to` the short way, in
  // (-π, π]: positive is counter-clockwise.
  function shortestTurn(from, to) {
    var d = normaliseAngle(to - from);
    return d > Math.PI ? d - TWO_PI : d;
  }

  // ---- Timers -----------------------------------------------------------

  // Runs fn every `ms` milliseconds (a repeating timer) and returns the timer
  // id for clearInterval. An error thrown by fn is printed with the prefix
  // "librobot: <label> failed:" and the timer keeps running, so one bad
  // sighting does not stop the robot. `label` defaults to fn's name.
  //
  // A robot function called with the wrong number of arguments stops the
  // callback without any error to catch; every() notices at the next run and
  // says so once.
  function every(ms, fn, label) {
    var name = label || fn.name || "timer";
    var running = false;
    var warned = false;
    return setInterval(function () {
      if (running && !warned) {
        warned = true;
        print("librobot: " + name + " stopped without an error message " +
              "(a function called with the wrong number of arguments?)");
      }
      running = true;
      try {
        fn();
      } catch (e) {
        print("librobot: " + name + " failed: " + describeError(e));
      }
      running = false;
      // The run ends after this step: the "destroyed" handlers run now.
      if (robot.dead) noticeDeath();
    }, ms);
  }

  function describeError(e) {
    if (e && typeof e === "object" && "message" in e) {
      var where = e.fileName ? " (" + e.fileName + ":" + e.lineNumber + ")" : "";
      return (e.name ? e.name + ": " : "") + e.message + where;
    }
    return String(e);
  }

  // ---- Aiming -----------------------------------------------------------

  // Where to aim from point `from` so that a munition flying at `speed`
  // units/s meets a target now at `target` moving with `velocity` (units/s,
  // a Vector; see Tracker). Returns the meeting point, or null when the
  // munition cannot catch the target. With no velocity it is the target
  // itself. Munitions start at the shooter's edge, a few units ahead, which
  // only makes the shot arrive a little early.
  function intercept(from, target, velocity, speed) {
    var vx = velocity ? velocity.x : 0;
    var vy = velocity ? velocity.y : 0;
    var dx = target.x - from.x;
    var dy = target.y - from.y;
    // |d + v t| = speed t  =>  (v·v - s²) t² + 2 (d·v) t + d·d = 0
    var a = vx * vx + vy * vy - speed * speed;
    var b = 2 * (dx * vx + dy * vy);
    var c = dx * dx + dy * dy;
    var t;
    if (Math.abs(a) < 1e-9) {
      // Target as fast as the munition: one root, if it is coming closer.
      if (b >= 0) return null;
      t = -c / b;
    } else {
      var disc = b * b - 4 * a * c;
      if (disc < 0) return null;
      var root = Math.sqrt(disc);
      var t1 = (-b - root) / (2 * a);
      var t2 = (-b + root) / (2 * a);
      t = Math.min(t1, t2);
      if (t < 0) t = Math.max(t1, t2);
      if (t < 0) return null;
    }
    return new Vector(target.x + vx * t, target.y + vy * t);
  }

  // Remembers where each sensed robot (or munition) was seen, to estimate its
  // velocity from two sightings over time.
  //
  //   var tracker = new lib.Tracker();
  //   tracker.see(s.id, s.position);      // each time the sensor reports s
  //   tracker.velocity(s.id)              // Vector, units/s (0, 0 when unsure)
  //
  // Sightings closer than `minInterval` seconds (default 0.05) keep the older
  // reference, so the estimate is not noise over a tiny interval; a target
  // not seen for `maxAge` seconds (default 1.5) starts afresh.
  function Tracker(minInterval, maxAge) {
    this.minInterval = minInterval === undefined ? 0.05 : minInterval;
    this.maxAge = maxAge === undefined ? 1.5 : maxAge;
    this.tracks = {};
  }

  // Records a sighting of `id` at `position`, at `time` seconds (Date.now()
  // when left out). Returns the current velocity estimate.
  Tracker.prototype.see = function (id, position, time) {
    var now = time === undefined ? Date.now() : time;
    var p = { x: position.x, y: position.y };
    var track = this.tracks[id];
    if (!track || now - track.lastTime > this.maxAge) {
      track = { refPos: p, refTime: now, lastPos: p, lastTime: now, vx: 0, vy: 0 };
      this.tracks[id] = track;
    } else if (now - track.refTime >= this.minInterval) {
      var dt = now - track.refTime;
      track.vx = (p.x - track.refPos.x) / dt;
      track.vy = (p.y - track.refPos.y) / dt;
      track.refPos = p;
      track.refTime = now;
    }
    track.lastPos = p;
    track.lastTime = now;
    return new Vector(track.vx, track.vy);
  };

  // Records a sighting of every robot in `sensed` (robot.sensedRobots) at
  // `time` (Date.now() when left out) and returns what is known of each, in
  // the same order: { id, name, owner, position, orientation, velocity,
  // speed }, with the velocity estimated from the sightings so far.
  Tracker.prototype.update = function (sensed, time) {
    var now = time === undefined ? Date.now() : time;
    var targets = [];
    for (var i = 0; i < sensed.length; i++) {
      var s = sensed[i];
      var position = s.position;
      var velocity = this.see(s.id, position, now);
      targets.push({
        id: s.id,
        name: s.name,
        owner: s.owner,
        position: position,
        orientation: s.orientation,
        velocity: velocity,
        speed: Math.hypot(velocity.x, velocity.y),
      });
    }
    return targets;
  };

  // The estimated velocity of `id`, units/s; (0, 0) if unknown.
  Tracker.prototype.velocity = function (id) {
    var track = this.tracks[id];
    return track ? new Vector(track.vx, track.vy) : new Vector(0, 0);
  };

  // Where `id` was last seen, or null if it never was or was lost.
  Tracker.prototype.lastPosition = function (id) {
    var track = this.tracks[id];
    return track ? new Vector(track.lastPos.x, track.lastPos.y) : null;
  };

  // Seconds since `id` was last seen (Infinity if never), at `time`.
  Tracker.prototype.age = function (id, time) {
    var track = this.tracks[id];
    var now = time === undefined ? Date.now() : time;
    return track ? now - track.lastTime : Infinity;
  };

  // Where `id` should be `ahead` seconds after its last sighting, by its
  // estimated velocity; null if unknown.
  Tracker.prototype.predict = function (id, ahead) {
    var track = this.tracks[id];
    if (!track) return null;
    return new Vector(track.lastPos.x + track.vx * ahead, track.lastPos.y + track.vy * ahead);
  };

  // Drops targets not seen for maxAge seconds.
  Tracker.prototype.forgetOld = function (time) {
    var now = time === undefined ? Date.now() : time;
    for (var id in this.tracks) {
      if (now - this.tracks[id].lastTime > this.maxAge) delete this.tracks[id];
    }
  };

  // ---- Events -----------------------------------------------------------

  // lib.on(name, fn) calls fn when something happens to the robot, found by
  // polling (one timer every 50 ms, lib.pollEvery to change it, started by
  // the first lib.on; each poll reads only what the handlers need, and every
  // read is one exchange with the arena like the script's own):
  //   "hit"        health went down: fn({ damage, health, time })
  //   "sensed"     the sensor sees robots: fn(targets), each target as
  //                lib.tracker.update gives it (velocity estimated), at every
  //                poll that sees any
  //   "wall"       the robot came up against a wall: fn({ side, position,
  //                time }), side "left", "right", "bottom" or "top", once per
  //                arrival at that wall
  //   "destroyed"  the robot is gone (destroyed, or the link failed):
  //                fn({ killer, time }), killer a SensedRobot or null; once.
  //                The run ends after that step, so it comes from the poll or
  //                from a lib.every callback that met the death.
  // A handler's error is printed as lib.every prints one; the others go on.
  // Returns a function that removes the handler again (as lib.off does).
  var EVENTS = ["hit", "sensed", "wall", "destroyed"];
  var handlers = { hit: [], sensed: [], wall: [], destroyed: [] };
  var pollMs = 50;
  var poller = 0;
  var lastHealth = null;
  var atWall = { left: false, right: false, bottom: false, top: false };
  var field = null;
  var deathNoticed = false;
  var tracker = new Tracker();

  function on(name, fn) {
    if (EVENTS.indexOf(name) < 0) {
      throw new Error("lib.on: no event \"" + name + "\" (there are " + EVENTS.join(", ") + ")");
    }
    if (typeof fn !== "function") throw new TypeError("lib.on: the handler must be a function");
    handlers[name].push(fn);
    if (!poller && !deathNoticed) poller = setInterval(poll, pollMs);
    return function () { off(name, fn); };
  }

  function off(name, fn) {
    var list = handlers[name] || [];
    var at = list.indexOf(fn);
    if (at >= 0) list.splice(at, 1);
  }

  // Polls every `ms` milliseconds from now on.
  function pollEvery(ms) {
    pollMs = ms;
    if (poller) {
      clearInterval(poller);
      poller = setInterval(poll, pollMs);
    }
  }

  function emit(name, event) {
    var list = handlers[name].slice();
    for (var i = 0; i < list.length; i++) {
      try {
        list[i](event);
      } catch (e) {
        print("librobot: on(" + name + ") failed: " + describeError(e));
      }
    }
  }

  function noticeDeath() {
    if (deathNoticed) return;
    deathNoticed = true;
    if (poller) clearInterval(poller);
    poller = 0;
    if (handlers.destroyed.length === 0) return;
    emit("destroyed", { killer: robot.killer, time: Date.now() });
  }

  function checkWalls(position, time) {
    if (!field) field = robot.fieldSize;
    // Robots are discs of radius 10 held inside the field.
    var reach = 10 + 0.5;
    var touching = {
      left: position.x <= reach,
      right: position.x >= field.x - reach,
      bottom: position.y <= reach,
      top: position.y >= field.y - reach,
    };
    for (var side in touching) {
      var now = touching[side];
      var was = atWall[side];
      atWall[side] = now;
      if (now && !was) emit("wall", { side: side, position: position, time: time });
    }
  }

  function poll() {
    if (robot.dead) return noticeDeath();
    var time = Date.now();
    if (handlers.hit.length || handlers.destroyed.length) {
      var health = robot.health;
      if (robot.dead) return noticeDeath();
      if (lastHealth !== null && health < lastHealth) {
        emit("hit", { damage: lastHealth - health, health: health, time: time });
      }
      lastHealth = health;
    }
    if (handlers.wall.length) {
      var position = robot.position;
      if (robot.dead) return noticeDeath();
      checkWalls(position, time);
    }
    if (handlers.sensed.length) {
      var seen = robot.sensedRobots;
      if (robot.dead) return noticeDeath();
      if (seen.length) emit("sensed", tracker.update(seen, time));
    }
    if (robot.dead) noticeDeath();
  }

  return {
    vec: vec,
    add: add,
    subtract: subtract,
    scale: scale,
    length: length,
    distance: distance,
    angleTo: angleTo,
    fromAngle: fromAngle,
    normaliseAngle: normaliseAngle,
    shortestTurn: shortestTurn,
    every: every,
    describeError: describeError,
    intercept: intercept,
    Tracker: Tracker,
    on: on,
    off: off,
    pollEvery: pollEvery,
    tracker: tracker,
  };
})();

// console.log, info, warn, error and debug print their arguments on one line,
// separated by spaces, as print() does: a string as it is, a Vector or a plain
// object or array as its contents, anything else as its string form.
/** @type {RobotConsole} (types/robot.d.ts) */
var console = (function () {
  "use strict";
  /** @param {unknown} value */
  function show(value) {
    if (typeof value === "string") return value;
    if (value instanceof Vector) return "Vector(" + value.x + ", " + value.y + ")";
    if (value && typeof value === "object") {
      var proto = Object.getPrototypeOf(value);
      if (Array.isArray(value) || proto === Object.prototype || proto === null) {
        try {
          return JSON.stringify(value);
        } catch (e) {
          return String(value);
        }
      }
    }
    return String(value);
  }
  // Declared with one parameter, as print is; every argument is printed.
  /** @param {unknown} [first] */
  function line(first) {
    var parts = [];
    for (var i = 0; i < arguments.length; i++) parts.push(show(arguments[i]));
    print(parts.join(" "));
  }
  return { log: line, info: line, warn: line, error: line, debug: line };
})();

// Until the robot link is connected, every use of `robot` but connect() and
// dead goes through a wrapper that notes the first one: a robot function that
// cannot reach the arena marks the robot dead for good, and a script that
// then connects would go on with a dead robot and no word said. Connecting
// prints one warning naming that first use, and puts the robot object's own
// members back, so nothing is slowed afterwards. A script that never
// connects prints nothing more than before.
(function () {
  "use strict";
  if (typeof robot !== "object" || robot === null) return;
  var saved = [];
  var connected = false;
  /** @type {string | null} */
  var firstUse = null;

  // "file:line" of the first stack frame outside librobot.js, or "".
  function callerPlace() {
    var frames = String(new Error().stack).split("\n");
    for (var i = 0; i < frames.length; i++) {
      var m = /@(.*):(\d+):\d+$/.exec(frames[i]);
      if (m && !/(^|\/)librobot\.js$/.test(m[1])) return m[1] + ":" + m[2];
    }
    return "";
  }

  function note(name) {
    if (connected || firstUse) return;
    var at = callerPlace();
    firstUse = "robot." + name + (at ? " (" + at + ")" : "");
  }

  function restore() {
    connected = true;
    for (var i = 0; i < saved.length; i++) {
      Object.defineProperty(robot, saved[i].name, saved[i].descriptor);
    }
  }

  /** @param {Function} wrapper @param {Function} original */
  function sameShape(wrapper, original) {
    Object.defineProperty(wrapper, "length", { value: original.length });
    Object.defineProperty(wrapper, "name", { value: original.name });
    return wrapper;
  }

  function wrap(name, d) {
    var w = { configurable: true, enumerable: d.enumerable };
    if ("value" in d) {
      if (typeof d.value !== "function") return null;
      w.writable = d.writable;
      w.value = sameShape(name === "connect" ? function () {
        if (firstUse) {
          var at = callerPlace();
          print((at ? at + ": " : "") + "librobot: " + firstUse + " was used before " +
                "connecting to the arena" + (robot.dead ? "; it could not reach the arena, so " +
                "the robot is marked dead for the rest of the run" : "") +
                ": connect before using robot");
        }
        var result = d.value.apply(robot, arguments);
        restore();
        return result;
      } : function () {
        note(name);
        return d.value.apply(robot, arguments);
      }, d.value);
    } else {
      if (d.get) w.get = function () { note(name); return d.get.call(robot); };
      if (d.set) w.set = function (v) { note(name); d.set.call(robot, v); };
    }
    return w;
  }

  Object.getOwnPropertyNames(robot).forEach(function (name) {
    var d = Object.getOwnPropertyDescriptor(robot, name);
    if (name === "dead" || !d || !d.configurable) return;
    var w = wrap(name, d);
    if (!w) return;
    saved.push({ name: name, descriptor: d });
    Object.defineProperty(robot, name, w);
  });
})();

// Connects the robot link and the graphics link. In a match started by
// `arena --match`, a prelude defines ARENA_HOST, ARENA_ROBOT_PORT and
// ARENA_GRAPHICS_PORT and those are used; otherwise the client's defaults
// (this machine, ports 9386 and 9387). A graphics link that cannot connect is
// reported and the robot goes on without drawing (drawing calls then do
// nothing). Returns { host, robotPort, graphicsPort, graphics } with
// undefined for a default that the client chose.
//
// A robot link that cannot connect throws an Error at the caller's line that
// names the host and port and says whether an arena answers there at all. A
// robot already marked dead (a robot function used before connecting could
// not reach the arena) is refused with the reason.
/** @returns {ArenaConnection} */
function connectToArena() {
  var host = typeof ARENA_HOST !== "undefined" ? ARENA_HOST : undefined;
  var robotPort = typeof ARENA_ROBOT_PORT !== "undefined" ? ARENA_ROBOT_PORT : undefined;
  var graphicsPort = typeof ARENA_GRAPHICS_PORT !== "undefined" ? ARENA_GRAPHICS_PORT : undefined;
  var shownHost = host === undefined ? "localhost" : host;
  var shownRobotPort = robotPort === undefined ? 9386 : robotPort;
  var shownGraphicsPort = graphicsPort === undefined ? 9387 : graphicsPort;

  // An Error reported at the player's line that called connectToArena.
  /** @param {string} message */
  function errorAtCaller(message) {
    var frames = String(new Error().stack).split("\n");
    for (var i = 0; i < frames.length; i++) {
      var m = /@(.*):(\d+):\d+$/.exec(frames[i]);
      if (m && !/(^|\/)librobot\.js$/.test(m[1])) {
        return new (/** @type {any} */ (Error))(message, m[1], Number(m[2]));
      }
    }
    return new Error(message);
  }

  // The client's own defaults apply only to arguments left out, so pass only
  // what the prelude gave (a port needs a host before it).
  /** @returns {[string?, number?]} */
  function connectArgs(port) {
    if (port !== undefined) return [host === undefined ? "localhost" : host, port];
    return host === undefined ? [] : [host];
  }
  try {
    robot.connect.apply(robot, connectArgs(robotPort));
  } catch (e) {
    var why = e && e.message ? e.message : String(e);
    // Whether an arena runs there at all: its graphics port answers.
    var graphicsAnswers = false;
    try {
      graphics.connect.apply(graphics, connectArgs(graphicsPort));
      graphicsAnswers = true;
    } catch (ignored) {
      graphicsAnswers = false;
    }
    throw errorAtCaller("connectToArena: cannot connect the robot link to " + shownHost + ":" +
                        shownRobotPort + " (" + why + "): " +
                        (graphicsAnswers
                          ? "the arena's graphics port " + shownGraphicsPort + " answers, so " +
                            "an arena runs there but not on robot port " + shownRobotPort +
                            ": is the port wrong?"
                          : "nothing answers on " + shownHost + " ports " + shownRobotPort +
                            " and " + shownGraphicsPort + ": is the arena running? " +
                            "Start it with `arena` and start the robot with the line it prints " +
                            "(robot --host H --robot-port N --graphics-port N my.js)"));
  }
  if (robot.dead) {
    throw errorAtCaller("connectToArena: the robot is already marked dead (see the warning " +
                        "above) and a dead robot stays dead: use robot only after connecting");
  }

  var graphicsOk = true;
  try {
    graphics.connect.apply(graphics, connectArgs(graphicsPort));
  } catch (e) {
    graphicsOk = false;
    print("librobot: no graphics link, drawing is off: " + (e && e.message ? e.message : e));
  }
  return { host: host, robotPort: robotPort, graphicsPort: graphicsPort, graphics: graphicsOk };
}
