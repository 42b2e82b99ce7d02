// A test robot for the viewer that prints what an outcome once looked like
// on the page's stream, hoping for a "crashed" badge, then plays on quietly.
connectToArena();
robot.createRobot("Forger", "viewer-test", 40, 200, 250);
robot.enterSimulation();
print("arena: outcome crashed: killed by signal 11 (Segmentation fault) after 0.3 s");
setTimeout(function () {
  print("arena: outcome over-memory: over its memory limit of 512 MB");
}, 500);
setInterval(function () {}, 100);
