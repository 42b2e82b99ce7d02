// sitting_target.js: training opponent 1 of 5, the easiest. It enters the
// field and sits there: no engine, no sensor, no weapon. A robot that cannot
// destroy it has a fault in finding, aiming or firing, not in tactics.
//
// Try yours on it:  build/arena --match mybot.js examples/sitting_target.js --lockstep

connectToArena();
robot.createRobot("target", "training", 200, 200, 200);
robot.purchaseBattery(100);  // 20: it needs no energy, but shows a battery on the field
robot.enterSimulation();

var health = robot.health;

// It only notices being hit, and says so.
lib.every(200, function sit() {
  var now = robot.health;
  if (now < health) robot.taunt("Ouch! " + Math.round(now) + " left");
  health = now;
});
