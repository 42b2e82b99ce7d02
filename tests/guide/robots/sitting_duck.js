// A robot without parts that enters and stays until it is destroyed or the
// arena stops it. NAME is defined in front of this file.
connectToArena();
robot.createRobot(NAME, "tests", 60, 60, 200);
robot.enterSimulation();
lib.every(100, function stay() {
  robot.health;
});
