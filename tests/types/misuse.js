// Script lines that the declarations must reject (each marked "expect-error")
// and lines they must accept (unmarked), checked by check_misuse.mjs with the
// examples' compiler options. A declaration made too loose (any, a missing
// readonly, an optional parameter that the client requires) shows up here.

// Read-only state and objects.
robot.money = 5; // expect-error
robot.dead = true; // expect-error
robot.position = new Vector(1, 2); // expect-error
robot.sensedRobots = []; // expect-error

// Argument counts and kinds the client refuses.
print(); // expect-error
sleep(); // expect-error
yield(1); // expect-error
new Vector(1); // expect-error
new SensedRobot(); // expect-error
robot.purchaseBattery(); // expect-error
robot.purchaseEngine("fast", 1); // expect-error
robot.createRobot("me", "owner", 1, 2); // expect-error
robot.taunt(); // expect-error
graphics.rectangle(1, robot.position, 2, 3, 0, 1, 255, 0); // expect-error
graphics.circle(1, { x: 1, y: 2 }, 5, 1, 255, 0, 0); // expect-error
setTimeout("print(1)", 10); // expect-error
setInterval(function () {}); // expect-error
lib.every(100); // expect-error
lib.Tracker(); // expect-error

// Results: purchases give undefined, values have their own shapes.
var total = robot.purchaseSolarPanel(2) + 1; // expect-error
var depth = robot.position.z; // expect-error
var first = robot.sensedMunitions[0].name; // expect-error
var killerName = robot.killer.name; // expect-error
var later = lib.intercept(robot.position, robot.position, null, 100).x; // expect-error

// What a robot does every day.
robot.connect();
robot.connect("127.0.0.1", 9386);
var id = robot.createRobot("me", "owner", 255, 0, 0);
robot.purchaseEngine(60, 1.5);
robot.purchaseSensor(400, 0.8, 3);
robot.purchaseWeapon(15, 300, 1, 400);
robot.enterSimulation();
robot.orientation = lib.angleTo(robot.position, lib.vec(500, 500));
robot.throttle = robot.throttle + 10;
robot.sensor = robot.turret = 1.5;
var seen = robot.sensedRobots;
if (seen.length > 0 && robot.weaponCharge >= 1) robot.fireWeapon();
var killer = robot.killer;
if (killer) print(killer.name + " of " + killer.owner + " at " + killer.position.x);
graphics.connect();
graphics.circle(1, lib.add(robot.position, { x: 5, y: 5 }), 10, 1, 255, 0, 0);
graphics.line(2, robot.position, new Vector(0, 0), 1, 0, 255, 0);
graphics.remove(1);
var timer = setTimeout(function () { print(this.label); }, 10, { label: "later" });
clearTimeout(timer);
clearInterval(setInterval(function () {}, 100));
var tracker = new lib.Tracker(0.1);
tracker.see(3, robot.position);
var ahead = tracker.predict(3, 0.5);
if (ahead) print(ahead.x);
// The guide's delay(): a promise's resolve is a timer callback.
function delay(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }
delay(10).then(function () { console.log("waited", 10, robot.position); });
var stopHits = lib.on("hit", function (hit) { print(hit.damage + " " + hit.health); });
stopHits();
lib.on("sensed", function (targets) { print(targets[0].velocity.x + targets[0].speed); });
lib.on("wall", function (wall) { if (wall.side === "left") robot.orientation = 0; });
lib.on("destroyed", function (end) { if (end.killer) print(end.killer.name); });
lib.off("hit", print);
lib.pollEvery(100);
for (var target of lib.tracker.update(robot.sensedRobots)) print(target.name);
var started = Date.now().toFixed(3);
sleep(10);
yield();
quit();
lib.on("hits", function () {}); // expect-error
lib.on("hit", function (hit) { print(hit.side); }); // expect-error
console.print("x"); // expect-error
