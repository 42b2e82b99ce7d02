// A test robot for the viewer: drives in a wide circle, sweeps its sensor,
// draws a fixed magenta ring and prints a line every second.
connectToArena();
robot.createRobot("Circler", "viewer-test", 230, 40, 40);
robot.purchaseEngine(60, 1.5);
robot.purchaseSensor(250, 1.2, 2);
robot.purchaseBattery(2000);
robot.purchaseSolarPanel(10);
robot.enterSimulation();
graphics.circle(7, new Vector(150, 150), 60, 4, 255, 0, 255);
robot.throttle = 50;
print("Circler ready");

var heading = 0;
var count = 0;
setInterval(function () {
  heading = (heading + 0.3) % (2 * Math.PI);
  robot.orientation = heading;
  robot.sensor = (robot.sensor + 0.5) % (2 * Math.PI);
}, 200);
setInterval(function () {
  count += 1;
  print("Circler line " + count);
  if (count % 3 === 1) robot.taunt("round and round");
}, 1000);
