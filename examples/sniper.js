// sniper.js: training opponent 3 of 5. It stands still and sweeps a long,
// narrow sensor; whatever it sees it shoots at from afar, aimed at where the
// target is now (no lead). When it has seen nobody for a while it creeps
// toward the middle. Beat it by moving across its line of fire, or by
// staying out of its 550 units.
//
// Try yours on it:  build/arena --match mybot.js examples/sniper.js --lockstep

connectToArena();
robot.createRobot("sniper", "training", 160, 60, 200);
robot.purchaseEngine(20, 1.0);           // a creep, 20 units/s:        40 + 60            = 100
robot.purchaseSensor(550, 0.25, 3.0);    // range 550, view 0.25:       275 + 10 + 60      = 345
robot.purchaseTurret(3.0, 2 * Math.PI);  // 3 rad/s, turns freely:      90 + 125.7         = 215.7
robot.purchaseWeapon(25, 400, 1.5, 550); // damage 25, speed 400, 1.5 s: 150 + 80 + 26.7 + 55 = 311.7
robot.purchaseBattery(100);              // 100 energy:                                      20
robot.enterSimulation();                 //                                          total 992.4

var field = robot.fieldSize;
var lastSighting = Date.now();

lib.every(50, function snipe() {
  var seen = robot.sensedRobots;
  var me = robot.position;
  var now = Date.now();
  if (seen.length === 0) {
    robot.sensor = lib.normaliseAngle(robot.sensor + 0.6);  // keep sweeping
    // Nobody for a while: creep toward the middle, where more is in range.
    var middle = lib.vec(field.x / 2, field.y / 2);
    robot.throttle = now - lastSighting > 4 && lib.distance(me, middle) > 50 ? 100 : 0;
    robot.orientation = lib.angleTo(me, middle);
    return;
  }
  lastSighting = now;
  robot.throttle = 0;
  var target = seen[0].position;
  var aim = lib.angleTo(me, target);
  robot.sensor = aim;  // hold it in view
  robot.turret = aim;
  if (robot.weaponCharge >= 1 && Math.abs(lib.shortestTurn(robot.turret, aim)) < 0.03) {
    robot.fireWeapon();
  }
});
