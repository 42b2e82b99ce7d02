// A ladder test robot that never enters: its script fails at the top level,
// so its qualification fails with this error line.
connectToArena();
robot.createRobot("broken", "tests", 255, 0, 0);
throw new Error("broken on purpose");
