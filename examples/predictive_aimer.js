// predictive_aimer.js: training opponent 5 of 5, the hardest (after
// hunter.js, number 4). It keeps a middle distance and circles its target
// sideways, so that shots aimed at where it is miss; it leads its own shots
// from the velocity the library's tracker estimates; and it reverses when
// hit or at a wall. It is built on the library's events: lib.on("sensed"),
// lib.on("hit"), lib.on("wall").
//
// Try yours on it:  build/arena --match mybot.js examples/predictive_aimer.js --lockstep

connectToArena();
robot.createRobot("aimer", "training", 240, 200, 40);
robot.purchaseEngine(60, 1.5);           // speed 60, turn 1.5 rad/s:          120 + 90      = 210
robot.purchaseSensor(450, 0.6, 3.0);     // range 450, view 0.6, 3 rad/s:      225 + 24 + 60 = 309
robot.purchaseBattery(150);              // 150 energy:                                         30
robot.purchaseTurret(3.0, 2 * Math.PI);  // 3 rad/s, turns freely:             90 + 125.7    = 215.7
robot.purchaseWeapon(14, 350, 1.2, 450); // damage 14, speed 350, 1.2 s, 450:  84+70+33.3+45 = 232.3
robot.enterSimulation();                 //                                            total 997.0
var MUNITION_SPEED = 350;
var DISTANCE = 250;

var side = 1;         // which way round the target it circles
var lastSighting = -1e9;

lib.on("sensed", function aim(targets) {
  var me = robot.position;
  var target = targets[0];
  lastSighting = Date.now();
  var to = lib.angleTo(me, target.position);
  robot.sensor = to;
  // Sideways to the target, drifting in or out toward DISTANCE.
  var drift = (lib.distance(me, target.position) - DISTANCE) / DISTANCE;
  robot.orientation = to + side * (Math.PI / 2 - Math.max(-0.6, Math.min(0.6, drift)));
  robot.throttle = 100;
  var meet = lib.intercept(me, target.position, target.velocity, MUNITION_SPEED) || target.position;
  var shot = lib.angleTo(me, meet);
  robot.turret = shot;
  if (robot.weaponCharge >= 1 && Math.abs(lib.shortestTurn(robot.turret, shot)) < 0.05) {
    robot.fireWeapon();
  }
});

lib.on("hit", function () { side = -side; });
lib.on("wall", function () { side = -side; });

// Nobody in view: sweep, and roam the middles of the field's four quarters
// so that every spot comes in range.
var field = robot.fieldSize;
var posts = [lib.vec(field.x / 4, field.y / 4), lib.vec(3 * field.x / 4, field.y / 4),
             lib.vec(3 * field.x / 4, 3 * field.y / 4), lib.vec(field.x / 4, 3 * field.y / 4)];
var post = 0;
lib.every(100, function search() {
  if (Date.now() - lastSighting < 0.3) return;
  var me = robot.position;
  if (lib.distance(me, posts[post]) < 60) post = (post + 1) % posts.length;
  robot.sensor = lib.normaliseAngle(robot.sensor + 1.2);
  robot.orientation = lib.angleTo(me, posts[post]);
  robot.throttle = 70;
});
