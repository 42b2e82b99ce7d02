// Stands still until it is hit, then runs in circles and, on every turn,
// computes for 1.9 s of wall-clock time: just under the default thinking
// limit, so no single turn is ever stopped, but a lockstep match slows to a
// crawl.
connectToArena();
robot.createRobot("staller", "tests", 90, 90, 90);
robot.purchaseEngine(100, 2);  // 200 + 120 = 320
robot.purchaseBattery(400);    // 80
robot.purchaseSolarPanel(20);  // 300
robot.enterSimulation();

var full = robot.health;
var hit = false;
lib.every(50, function stall() {
  if (!hit) {
    hit = robot.health < full;
    if (!hit) return;
    print("hit at " + Date.now() + " s: stalling");
    robot.throttle = 100;
  }
  robot.orientation = lib.normaliseAngle(robot.orientation + 0.5);
  // The wall clock: in lockstep Date.now() keeps the arena's virtual time.
  var until = new Date().getTime() + 1900;
  while (new Date().getTime() < until) {}
});
