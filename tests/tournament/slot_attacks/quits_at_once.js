// Enters its robot and quits at once: with one robot left on the field, a
// match that ended there would leave the later slots no chance to enter.
connectToArena();
robot.createRobot("quitter", "tests", 0, 255, 0);
robot.enterSimulation();
quit();
