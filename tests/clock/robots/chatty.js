// Prints eight lines every 50 ms of match time, 160 a second: more than the
// default output limit lets through, so some of its lines are dropped.
connectToArena();
robot.createRobot("chatty", "tests", 0, 200, 200);
robot.enterSimulation();

var n = 0;
lib.every(50, function chatter() {
  for (var i = 0; i < 8; i++) print("line " + n++ + " at " + Date.now());
});
