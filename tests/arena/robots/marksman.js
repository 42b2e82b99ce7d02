// Fires two quick shots at the nearest robot it sees, then sits still and
// never fires again, so that from about a second into the match every
// robot's health stays what it is. Prints its own health every 200 ms.
// Played with --money 3000.
connectToArena();
var name = typeof ARENA_CLIENT_NAME === "string" ? ARENA_CLIENT_NAME : "marksman";
robot.createRobot(name, "tests", 200, 60, 60);
robot.purchaseSensor(1500, 2 * Math.PI, 0);
robot.purchaseTurret(10, 2 * Math.PI);
robot.purchaseWeapon(15, 1000, 0.2, 1500);
robot.purchaseBattery(200);
robot.enterSimulation();

var shots = 0;
lib.every(20, function aimAndFire() {
  if (shots >= 2) return;
  var me = robot.position;
  var seen = robot.sensedRobots;
  if (seen.length === 0) return;
  var target = seen[0];
  for (var i = 1; i < seen.length; i++) {
    if (lib.distance(me, seen[i].position) < lib.distance(me, target.position)) target = seen[i];
  }
  var aim = lib.angleTo(me, target.position);
  robot.turret = aim;
  if (Math.abs(lib.shortestTurn(robot.turret, aim)) > 0.002 || robot.weaponCharge < 1) return;
  if (robot.fireWeapon() !== 0) ++shots;
});
lib.every(200, function report() {
  print("health " + robot.health);
});
