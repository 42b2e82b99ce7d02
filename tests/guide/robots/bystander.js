// A robot that enters and stays, so that a match goes on while the robots
// under test come and go; its run ends when the arena stops it.
connectToArena();
robot.createRobot("bystander", "tests", 120, 120, 120);
robot.enterSimulation();
lib.every(200, function stay() {
  robot.health;
});
