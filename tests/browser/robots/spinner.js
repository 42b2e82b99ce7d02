// A test robot for the viewer: stays where it entered, turns on the spot,
// draws a green line and prints a line every second.
connectToArena();
robot.createRobot("Spinner", "viewer-test", 40, 110, 240);
robot.purchaseEngine(30, 2);
robot.purchaseSensor(200, 0.8, 1);
robot.purchaseTurret(2, 3);
robot.purchaseBattery(2000);
robot.enterSimulation();
graphics.line(3, new Vector(600, 900), new Vector(900, 900), 3, 0, 220, 0);
print("Spinner ready");

var count = 0;
setInterval(function () {
  robot.orientation = (robot.orientation + 1) % (2 * Math.PI);
  robot.turret = (robot.turret + 0.7) % (2 * Math.PI);
}, 250);
setInterval(function () {
  count += 1;
  print("Spinner line " + count);
}, 1000);
