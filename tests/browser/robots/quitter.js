// A test robot for the viewer: enters, says goodbye and leaves after a second
// and a half, so the timeline gets a death to mark.
connectToArena();
robot.createRobot("Quitter", "viewer-test", 250, 200, 40);
robot.enterSimulation();
print("Quitter ready");
setTimeout(function () {
  print("Quitter leaving");
  quit();
}, 1500);
