// Declarations of everything a robot script can use: the global functions and
// clock, the `robot` and `graphics` objects, the classes Vector, SensedRobot
// and SensedMunition, and the helpers that lib/librobot.js adds. An editor
// reads them for completion and documentation; `make test` type-checks
// lib/librobot.js and examples/ against them, and checks that the client
// defines every member declared here. docs/scripting.md's reference is
// generated from the doc comments (types/gen-reference.mjs).
//
// Units, as in the arena: distances in units, angles in radians counter-
// clockwise from the positive x axis in field coordinates, speeds in units/s,
// turn rates in rad/s, time in seconds unless a name says milliseconds.

// ---- Global functions ------------------------------------------------------

/** Prints the value's string form and a newline on standard output; returns 0. */
declare function print(value: unknown): number;

/** Runs `callback` once, `milliseconds` from now, from the event loop, with no arguments; returns the timer id. */
declare function setTimeout(callback: (nothing?: undefined) => void, milliseconds: number): number;
/** Runs `callback` once with `thisValue` as `this`, `milliseconds` from now; returns the timer id. */
declare function setTimeout<T extends object>(callback: (this: T) => void, milliseconds: number, thisValue: T): number;

/** Runs `callback` every `milliseconds`, measured from the end of its previous run, with no arguments; returns the timer id. */
declare function setInterval(callback: (nothing?: undefined) => void, milliseconds: number): number;
/** Runs `callback` every `milliseconds` with `thisValue` as `this`; returns the timer id. */
declare function setInterval<T extends object>(callback: (this: T) => void, milliseconds: number, thisValue: T): number;

/** Cancels a timer of either kind by its id (unknown or finished ids are ignored); returns 0. */
declare function clearTimeout(id: number): number;

/** Cancels a timer of either kind by its id, the same function as clearTimeout; returns 0. */
declare function clearInterval(id: number): number;

/** Blocks the whole client for `milliseconds` (no timers, no server traffic meanwhile); returns 0. */
declare function sleep(milliseconds: number): number;

/** Gives up the rest of the thread's time slice; runs no timers; returns 0. */
declare function yield(): number;

/** Ends the run at the event loop's next check (the calling script goes on until it returns); returns 0. */
declare function quit(): number;

interface DateConstructor {
  /** In the robot client: seconds since the client started, with 10-microsecond resolution (not milliseconds since 1970). */
  now(): number;
}

// ---- Vector ----------------------------------------------------------------

/** A 2-D point, size or direction: a position on the field in units, or a velocity in units/s. */
declare class Vector {
  // Only a real Vector is accepted where the client needs one (the graphics
  // points); the helpers of librobot.js take any VectorLike.
  #private;
  /** A new vector (x, y); both arguments are required. */
  constructor(x: number, y: number);
  /** The first component (towards the right of the field). */
  x: number;
  /** The second component (towards the top of the field). */
  y: number;
}

// ---- Sensed objects ----------------------------------------------------------

/** Another robot as the sensor last reported it; one object per robot id for the whole run. */
declare class SensedRobot {
  /** An empty record (id -1, name "(unknown)"); the two arguments are required and ignored. */
  constructor(unused1: unknown, unused2: unknown);
  /** The robot's id on the server, a positive integer. */
  readonly id: number;
  /** Where its centre was, in units (a new Vector on every read). */
  readonly position: Vector;
  /** Its heading, in radians. */
  readonly orientation: number;
  /** Its name, as given to createRobot. */
  readonly name: string;
  /** Its owner, as given to createRobot. */
  readonly owner: string;
}

/** A munition in flight as the sensor last reported it; one object per munition id for the whole run. */
declare class SensedMunition {
  /** An empty record (id -1); the two arguments are required and ignored. */
  constructor(unused1: unknown, unused2: unknown);
  /** The munition's id on the server, a positive integer. */
  readonly id: number;
  /** Where it was, in units (a new Vector on every read). */
  readonly position: Vector;
}

// ---- The robot object --------------------------------------------------------

/** The player's one robot: every function and every property read but `throttle` and `dead` is one exchange with the server. */
interface Robot {
  /** Opens the robot link (default: this machine, port 9386); a failure throws an Error; returns 0. */
  connect(host?: string, port?: number): number;
  /** Creates this link's robot with its name, owner and colour (0-255 each); returns the robot's id. */
  createRobot(name: string, owner: string, red: number, green: number, blue: number): number;
  /** Removes this link's robot from the server; returns 0. */
  removeRobot(): number;
  /** Buys the engine: top speed in units/s and turn rate in rad/s; price 2·topSpeed + 60·turnRate. */
  purchaseEngine(topSpeed: number, turnRate: number): void;
  /** Buys the sensor: range in units, field of view in rad (at most 2π), turn rate in rad/s; price 0.5·range + 40·fieldOfView + 20·turnRate. */
  purchaseSensor(range: number, fieldOfView: number, turnRate: number): void;
  /** Buys the battery: capacity in energy; price 0.2·capacity. */
  purchaseBattery(capacity: number): void;
  /** Buys the turret: turn rate in rad/s and its whole arc in rad, half of it to each side of the heading (π reaches ±π/2; only 2π turns freely); price 30·turnRate + 20·arc. */
  purchaseTurret(turnRate: number, arc: number): void;
  /** Buys the weapon: damage per hit, munition speed in units/s, charge time in s (at least 0.1), range in units; price 6·damage + 0.2·speed + 40/chargeTime + 0.1·range. */
  purchaseWeapon(damage: number, munitionSpeed: number, chargeTime: number, range: number): void;
  /** Buys the solar panel: power in energy/s; price 15·power. */
  purchaseSolarPanel(power: number): void;
  /** Places the robot on the field and closes the purchases; returns 0. */
  enterSimulation(): number;
  /** Shows `text` (up to 200 bytes) above the robot for 3 seconds; returns 0. */
  taunt(text: string): number;
  /** Fires a munition along the turret when the weapon is charged; returns its id, or 0 when nothing was fired. */
  fireWeapon(): number;

  /** Money left to buy parts with, an integer (1000 at the start, 250 more per kill). */
  readonly money: number;
  /** The field's width and height, in units (1000 × 1000 in the arena). */
  readonly fieldSize: Vector;
  /** How many robots this robot has destroyed. */
  readonly kills: number;
  /** Health left, from 100 down; the robot is destroyed at 0. */
  readonly health: number;
  /** Energy stored in the battery. */
  readonly energy: number;
  /** The robot that destroyed this one, or null (it must have been sensed before). */
  readonly killer: SensedRobot | null;
  /** The robot's centre on the field, in units (a new Vector on every read). */
  readonly position: Vector;
  /** Heading in radians: reads the current one, in [0, 2π); assigning sets the wanted one, turned to at the engine's turn rate. */
  orientation: number;
  /** Sensor direction in radians: reads the current one; assigning sets the wanted one, turned to at the sensor's turn rate. */
  sensor: number;
  /** Wanted speed as a percentage of top speed, -100 to 100 (clamped); reads the last value sent, with no exchange. */
  throttle: number;
  /** Turret direction in radians: reads the current one; assigning sets the wanted one, reached only within half the arc to each side of the heading. */
  turret: number;
  /** The weapon's charge, from 0 to 1; fireWeapon fires only at 1. */
  readonly weaponCharge: number;
  /** The other robots in the sensor's range and field of view now, in ascending id order. */
  readonly sensedRobots: SensedRobot[];
  /** The munitions in the sensor's range and field of view now, in ascending id order. */
  readonly sensedMunitions: SensedMunition[];
  /** True once an exchange with the server has failed (the robot is destroyed or the link is gone); the run then ends. */
  readonly dead: boolean;
}

/** The player's robot. */
declare const robot: Robot;

// ---- The graphics object -------------------------------------------------------

/** The debugging overlay: shapes that the server's viewer draws, each under an id the script chooses. */
interface Graphics {
  /** Opens the graphics link (default: this machine, port 9387); a failure throws an Error; returns 0. */
  connect(host?: string, port?: number): number;
  /** Draws a circle around `centre` with `radius` in units, line width and colour (0-255 each); returns 0. */
  circle(id: number, centre: Vector, radius: number, lineWidth: number, red: number, green: number, blue: number): number;
  /** Draws a line from `from` to `to`, with line width and colour (0-255 each); returns 0. */
  line(id: number, from: Vector, to: Vector, lineWidth: number, red: number, green: number, blue: number): number;
  /** Draws a rectangle from `corner`, `width` × `height` units turned by `rotation` rad, with line width and colour; returns 0. */
  rectangle(id: number, corner: Vector, width: number, height: number, rotation: number, lineWidth: number, red: number, green: number, blue: number): number;
  /** Removes the shape drawn under `id`; returns 0. */
  remove(id: number): number;
}

/** The debugging overlay; drawing calls do nothing until graphics.connect has succeeded. */
declare const graphics: Graphics;

// ---- lib/librobot.js -------------------------------------------------------------

/** Anything with numeric x and y: a Vector or a plain { x, y } object. */
interface VectorLike {
  /** The first component. */
  readonly x: number;
  /** The second component. */
  readonly y: number;
}

/** Velocities of sensed robots or munitions, estimated from their sightings over time. */
interface Tracker {
  /** Sightings closer together than this many seconds keep the older reference (default 0.05). */
  minInterval: number;
  /** A target not seen for this many seconds starts afresh (default 1.5). */
  maxAge: number;
  /** Records a sighting of `id` at `position` at `time` s (default Date.now()); returns the velocity estimate in units/s. */
  see(id: number, position: VectorLike, time?: number): Vector;
  /** The estimated velocity of `id` in units/s; (0, 0) if unknown. */
  velocity(id: number): Vector;
  /** Where `id` was last seen, or null if it never was or has been forgotten. */
  lastPosition(id: number): Vector | null;
  /** Seconds since `id` was last seen at `time` (default Date.now()); Infinity if never. */
  age(id: number, time?: number): number;
  /** Where `id` should be `ahead` seconds after its last sighting, by its estimated velocity; null if unknown. */
  predict(id: number, ahead: number): Vector | null;
  /** Forgets the targets not seen for maxAge seconds at `time` (default Date.now()). */
  forgetOld(time?: number): void;
  /** Records a sighting of every robot in `sensed` (robot.sensedRobots) at `time` (default Date.now()); returns each as a Target, in the same order. */
  update(sensed: readonly SensedRobot[], time?: number): Target[];
}

/** A sensed robot with what a Tracker knows of it: what Tracker.update returns and the "sensed" event gives. */
interface Target {
  /** The robot's id on the server. */
  id: number;
  /** Its name, as given to createRobot. */
  name: string;
  /** Its owner, as given to createRobot. */
  owner: string;
  /** Where its centre was at this sighting, in units. */
  position: Vector;
  /** Its heading at this sighting, in radians. */
  orientation: number;
  /** Its velocity estimated from the sightings so far, in units/s; (0, 0) at the first. */
  velocity: Vector;
  /** The length of `velocity`, in units/s. */
  speed: number;
}

/** What the "hit" event gives: the robot's health went down since the last poll. */
interface HitEvent {
  /** How much health it lost since the last poll. */
  damage: number;
  /** The health left. */
  health: number;
  /** When the poll saw it, in seconds (Date.now()). */
  time: number;
}

/** What the "wall" event gives: the robot came up against a wall. */
interface WallEvent {
  /** Which wall: "left", "right", "bottom" or "top". */
  side: "left" | "right" | "bottom" | "top";
  /** Where the robot's centre was, in units. */
  position: Vector;
  /** When the poll saw it, in seconds (Date.now()). */
  time: number;
}

/** What the "destroyed" event gives, once: the robot is gone (destroyed, or its link failed). */
interface DestroyedEvent {
  /** The robot that destroyed this one, or null (see robot.killer). */
  killer: SensedRobot | null;
  /** When it was noticed, in seconds (Date.now()). */
  time: number;
}

/** Makes a Tracker. */
interface TrackerConstructor {
  /** A tracker with its minimum sighting interval and maximum age in seconds (defaults 0.05 and 1.5). */
  new (minInterval?: number, maxAge?: number): Tracker;
}

/** The helpers of librobot.js; every point or vector they return is a new Vector. */
interface LibRobot {
  /** A new Vector(x, y). */
  vec(x: number, y: number): Vector;
  /** The sum a + b. */
  add(a: VectorLike, b: VectorLike): Vector;
  /** The difference a - b: the vector from b to a. */
  subtract(a: VectorLike, b: VectorLike): Vector;
  /** The vector v scaled by k. */
  scale(v: VectorLike, k: number): Vector;
  /** The length of v. */
  length(v: VectorLike): number;
  /** The distance between the points a and b, in units. */
  distance(a: VectorLike, b: VectorLike): number;
  /** The direction from `from` to `to` in [0, 2π): what to give orientation, turret or sensor to face `to`. */
  angleTo(from: VectorLike, to: VectorLike): number;
  /** The vector of length `len` pointing along `angle` (rad). */
  fromAngle(angle: number, len: number): Vector;
  /** The same direction as `angle`, brought into [0, 2π). */
  normaliseAngle(angle: number): number;
  /** The signed turn from heading `from` to heading `to` the short way, in (-π, π]; positive is counter-clockwise. */
  shortestTurn(from: number, to: number): number;
  /** Runs fn every `ms` milliseconds; an error it throws is printed and the timer keeps running; returns the timer id. */
  every(ms: number, fn: () => void, label?: string): number;
  /** A one-line description of a caught error: name, message, file and line. */
  describeError(e: unknown): string;
  /** Where to aim from `from` so a munition at `speed` units/s meets a target at `target` moving with `velocity` units/s; null if it cannot. */
  intercept(from: VectorLike, target: VectorLike, velocity: VectorLike | null | undefined, speed: number): Vector | null;
  /** The Tracker class: velocities of sensed objects from their sightings. */
  Tracker: TrackerConstructor;
  /** Calls fn with a HitEvent each time a poll finds the robot's health lower; returns a function that removes fn. */
  on(event: "hit", fn: (hit: HitEvent) => void): () => void;
  /** Calls fn with the Targets of every poll that senses robots (velocities from lib.tracker); returns a function that removes fn. */
  on(event: "sensed", fn: (targets: Target[]) => void): () => void;
  /** Calls fn with a WallEvent each time the robot comes up against a wall; returns a function that removes fn. */
  on(event: "wall", fn: (wall: WallEvent) => void): () => void;
  /** Calls fn once with a DestroyedEvent when the robot is gone; returns a function that removes fn. */
  on(event: "destroyed", fn: (destroyed: DestroyedEvent) => void): () => void;
  /** Removes a handler given to lib.on. */
  off(event: "hit" | "sensed" | "wall" | "destroyed", fn: (...args: never[]) => void): void;
  /** Polls for the events every `ms` milliseconds (default 50); each poll reads only what the handlers need. */
  pollEvery(ms: number): void;
  /** The Tracker behind the "sensed" event, for velocities, predictions and ages of the robots it has seen. */
  tracker: Tracker;
}

/** console.log and friends: each prints its values on one line, separated by spaces, as print does (a string as it is, a Vector, plain object or array by its contents). */
interface RobotConsole {
  /** Prints the values on one line. */
  log(...values: unknown[]): void;
  /** The same as console.log. */
  info(...values: unknown[]): void;
  /** The same as console.log. */
  warn(...values: unknown[]): void;
  /** The same as console.log. */
  error(...values: unknown[]): void;
  /** The same as console.log. */
  debug(...values: unknown[]): void;
}

/** What connectToArena connected to; undefined where the client's default was used. */
interface ArenaConnection {
  /** The host of both links, or undefined for this machine. */
  host: string | undefined;
  /** The robot link's port, or undefined for 9386. */
  robotPort: number | undefined;
  /** The graphics link's port, or undefined for 9387. */
  graphicsPort: number | undefined;
  /** Whether the graphics link connected (drawing is off otherwise). */
  graphics: boolean;
}

/** The helpers of librobot.js: vectors, angles, timers, aiming, tracking and events. */
declare var lib: LibRobot;

/** console.log, info, warn, error and debug from librobot.js, printing as print does. */
declare var console: RobotConsole;

/** Connects the robot link and the graphics link to the arena of a match, or to this machine's default ports. */
declare function connectToArena(): ArenaConnection;

/** Set by the prelude of `arena --match`, or by `robot --host`: the host the arena listens on. */
declare var ARENA_HOST: string | undefined;
/** Set by the prelude of `arena --match`, or by `robot --robot-port`: the arena's robot port. */
declare var ARENA_ROBOT_PORT: number | undefined;
/** Set by the prelude of `arena --match`, or by `robot --graphics-port`: the arena's graphics port. */
declare var ARENA_GRAPHICS_PORT: number | undefined;
/** Set by the prelude of `arena --match`: this client's name in the match. */
declare var ARENA_CLIENT_NAME: string | undefined;
