// A robot that taunts in a tight loop every time its timer runs: hundreds of
// taunts a turn, far past any output limit.
connectToArena();
robot.createRobot("Taunter", "tests", 200, 40, 40);
robot.enterSimulation();
var count = 0;
lib.every(20, function flood() {
  for (var i = 0; i < 500; i++) robot.taunt("you cannot catch me " + count++);
});
