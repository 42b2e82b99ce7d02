// A ladder test robot: enters with cheap parts and only turns its sensor,
// so that it loses to anything that shoots.
connectToArena();
robot.createRobot("sitter", "tests", 120, 120, 120);
robot.purchaseEngine(10, 0.5);
robot.purchaseSensor(200, 0.5, 1);
robot.purchaseBattery(100);
robot.enterSimulation();
lib.every(100, function () {
  robot.sensor = lib.normaliseAngle(robot.sensor + 0.5);
});
