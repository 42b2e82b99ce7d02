// A ladder test robot: drives in circles and fires at whatever its sensor
// sweeps over.
connectToArena();
robot.createRobot("spinner", "tests", 200, 40, 200);
robot.purchaseEngine(40, 1.5);
robot.purchaseSensor(350, 0.8, 3);
robot.purchaseBattery(300);
robot.purchaseTurret(2, 2 * Math.PI);
robot.purchaseWeapon(10, 300, 1, 350);
robot.enterSimulation();
lib.every(50, function () {
  robot.throttle = 60;
  robot.orientation = lib.normaliseAngle(robot.orientation + 0.2);
  var seen = robot.sensedRobots;
  if (seen.length === 0) {
    robot.sensor = lib.normaliseAngle(robot.sensor + 0.6);
    return;
  }
  var me = robot.position;
  robot.sensor = robot.turret = lib.angleTo(me, seen[0].position);
  if (robot.weaponCharge >= 1) robot.fireWeapon();
});
