// Buys a turret with the arc ARC, asks for the heading plus WANT and prints
// where the turret settles, as an offset from the heading. Without an engine
// the heading stays put. ARC, WANT and NAME are defined in front of this file.
connectToArena();
robot.createRobot(NAME, "tests", 200, 200, 60);
robot.purchaseTurret(10, ARC);
robot.enterSimulation();
var heading = robot.orientation;
robot.turret = heading + WANT;
var last = NaN;
var polls = 0;
var poll = setInterval(function settle() {
  var offset = lib.shortestTurn(heading, robot.turret);
  polls++;
  // Settled: the same reading twice in a row, after the turn had time to start.
  if ((polls > 3 && offset === last) || polls > 100) {
    print("offset " + offset.toFixed(4) + " after " + polls + " polls");
    clearInterval(poll);
    quit();
  }
  last = offset;
}, 100);
