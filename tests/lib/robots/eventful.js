// Prints every event the library gives it: drives through the middle of the
// field to a wall and back, with an all-round sensor and no weapon. The typo on the last
// line of the set-up is for the diagnostics mode to name.
connectToArena();
robot.createRobot("eventful", "tests", 10, 200, 10);
robot.purchaseEngine(60, 1.5);
robot.purchaseSensor(500, 2 * Math.PI, 3);
robot.purchaseBattery(100);
robot.enterSimulation();
robot.throtle = 100;

// Through the middle to the far wall, then back to the middle to stay.
var field = robot.fieldSize;
var middle = lib.vec(field.x / 2, field.y / 2);
robot.orientation = lib.angleTo(robot.position, middle);
robot.throttle = 100;
var returning = false;
lib.every(100, function drive() {
  if (!returning) return;
  var me = robot.position;
  robot.orientation = lib.angleTo(me, middle);
  robot.throttle = lib.distance(me, middle) < 30 ? 0 : 100;
});

lib.on("hit", function (hit) { print("hit " + hit.damage.toFixed(1) + " " + hit.health.toFixed(1)); });
lib.on("wall", function (wall) { print("wall " + wall.side); returning = true; });
lib.on("sensed", function (targets) {
  targets.forEach(function (t) { print("sensed " + t.name + " " + t.speed.toFixed(1)); });
});
lib.on("destroyed", function (end) { print("destroyed " + (end.killer ? end.killer.name : "-")); });
