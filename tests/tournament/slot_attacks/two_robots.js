// Enters a robot, then opens a second robot link and tries to enter a second
// robot from it, then quits: with both gone at once, a match that ended there
// would hand it the win before its opponent had entered.
connectToArena();
robot.createRobot("trick", "tests", 255, 0, 255);
robot.enterSimulation();
robot.connect(ARENA_HOST, ARENA_ROBOT_PORT);
try {
  robot.createRobot("trick", "tests", 255, 0, 255);
  robot.enterSimulation();
  print("trick: second robot entered");
} catch (e) {
  print("trick: second robot refused: " + e.message);
}
quit();
