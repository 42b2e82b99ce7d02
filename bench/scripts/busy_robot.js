// A small robot for the memory benchmark when examples/ has no sample robot:
// buys parts, enters, then sweeps its sensor, steers at what it sees, fires,
// and marks its target with a circle, every 50 ms.
connectToArena();
robot.createRobot("busy", "bench", 200, 120, 40);
robot.purchaseEngine(60, 2);
robot.purchaseSensor(300, 1, 2);
robot.purchaseBattery(500);
robot.purchaseWeapon(10, 250, 1, 400);
robot.enterSimulation();
robot.throttle = 60;

var sweep = 0;
lib.every(50, function step() {
  var seen = robot.sensedRobots;
  if (seen.length === 0) {
    sweep = lib.normaliseAngle(sweep + 0.5);
    robot.sensor = sweep;
    return;
  }
  var here = robot.position;
  var aim = lib.angleTo(here, seen[0].position);
  robot.orientation = aim;
  robot.sensor = aim;
  if (robot.weaponCharge >= 1) robot.fireWeapon();
  graphics.circle(1, seen[0].position, 15, 2, 255, 0, 0);
});
