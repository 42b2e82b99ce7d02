// wanderer.js: training opponent 2 of 5. It drives about the field, turning
// to a new heading every few seconds and away from the walls, and never
// fires. A robot that beats the sitting target but not this one does not
// lead its shots (lib.intercept) or loses its prey when it moves.
//
// Try yours on it:  build/arena --match mybot.js examples/wanderer.js --lockstep

connectToArena();
robot.createRobot("wanderer", "training", 120, 220, 120);
robot.purchaseEngine(50, 1.5);  // speed 50, turn 1.5 rad/s: 100 + 90 = 190
robot.purchaseBattery(300);     // 300 energy:                     60
robot.enterSimulation();

var field = robot.fieldSize;
var middle = lib.vec(field.x / 2, field.y / 2);
var nextTurn = 0;

lib.every(100, function wander() {
  var me = robot.position;
  var now = Date.now();
  var nearWall = me.x < 80 || me.y < 80 || me.x > field.x - 80 || me.y > field.y - 80;
  if (nearWall) {
    // Head back toward the middle, a little to one side so as not to
    // cross the field on one line.
    robot.orientation = lib.angleTo(me, middle) + (Math.random() - 0.5);
    nextTurn = now + 1.5;
  } else if (now >= nextTurn) {
    robot.orientation = lib.normaliseAngle(robot.orientation + (Math.random() - 0.5) * 2.5);
    nextTurn = now + 2 + 2 * Math.random();
  }
  robot.throttle = 70;
});
