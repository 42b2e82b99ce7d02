// A test robot for the viewer: its script's name ("loop") is not its robot's
// ("Looper"). It drives round in a loop, shoots whatever it sees and prints a
// line every second.
connectToArena();
robot.createRobot("Looper", "viewer-test", 250, 160, 30);
robot.purchaseEngine(50, 1.5);
robot.purchaseSensor(300, 1.2, 2);
robot.purchaseTurret(2, 2 * Math.PI);
robot.purchaseWeapon(5, 200, 1, 300);
robot.purchaseBattery(500);
robot.enterSimulation();
robot.throttle = 60;
print("Looper ready");

var count = 0;
setInterval(function () {
  robot.orientation = (robot.orientation + 0.25) % (2 * Math.PI);
  robot.turret = robot.sensor;
  robot.fireWeapon();
}, 200);
setInterval(function () {
  count += 1;
  print("Looper line " + count);
}, 1000);
