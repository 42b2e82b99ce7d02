// Enters the field DELAY_MS after its client started, then stays until the
// arena stops it. DELAY_MS and NAME are defined in front of this file.
connectToArena();
robot.createRobot(NAME, "tests", 60, 200, 60);
setTimeout(function enter() {
  robot.enterSimulation();
  print("entered");
  lib.every(200, function stay() {
    robot.health;
  });
}, DELAY_MS);
