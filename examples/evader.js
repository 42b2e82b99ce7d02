// evader.js: a sample robot that never sits still. It runs from waypoint to
// waypoint at full speed, turns away from incoming munitions, and shoots
// at anyone its wide sensor sees, leading the shot. Copy it and change the
// numbers to make your own.
//
// Run it in a match:  build/arena --match examples/evader.js examples/scanner.js

connectToArena();
robot.createRobot("evader", "samples", 90, 220, 120);

// Parts, each price in the comment (1000 money to spend).
robot.purchaseEngine(100, 1.8);          // speed 100, turn 1.8 rad/s:        200 + 108      = 308
robot.purchaseSensor(300, 2.0, 2.0);     // range 300, view 2 rad, 2 rad/s:   150 + 80 + 40  = 270
robot.purchaseBattery(200);              // 200 energy:                       0.2*200        =  40
// The arc is the whole arc, half of it to each side of the heading: a robot
// that shoots while it runs elsewhere needs all of 2*PI to face any way.
robot.purchaseTurret(2.0, 2 * Math.PI);  // 2 rad/s, arc 2*PI, any way:       60 + 125.7     = 185.7
robot.purchaseWeapon(10, 250, 0.8, 300); // damage 10, speed 250, 0.8 s, 300: 60+50+50+30    = 190
                                         //                                            total  993.7
var MUNITION_SPEED = 250;
var WEAPON_RANGE = 300;

robot.enterSimulation();
print("evader: running with " + robot.money + " money left");

var field = robot.fieldSize;
var tracker = new lib.Tracker();
var waypoint = null;
var waypointSince = 0;
var kills = 0;

function newWaypoint() {
  var margin = 60;
  waypoint = lib.vec(margin + Math.random() * (field.x - 2 * margin),
                     margin + Math.random() * (field.y - 2 * margin));
  waypointSince = Date.now();
  // Debugging shape: a square around where we are going.
  graphics.rectangle(1, lib.subtract(waypoint, lib.vec(10, 10)), 20, 20, 0, 2, 90, 220, 120);
}

// Keep moving: a new waypoint when this one is reached or after 4 seconds;
// a munition in view makes us break sideways.
lib.every(100, function run() {
  var me = robot.position;
  var now = Date.now();
  if (!waypoint || lib.distance(me, waypoint) < 40 || now - waypointSince > 4) newWaypoint();

  var munitions = robot.sensedMunitions;
  var heading = lib.angleTo(me, waypoint);
  for (var i = 0; i < munitions.length; i++) {
    var m = munitions[i];
    if (lib.distance(me, m.position) < 120) {
      // Run at right angles to the line from the munition.
      heading = lib.normaliseAngle(lib.angleTo(m.position, me) + Math.PI / 2);
      break;
    }
  }
  robot.orientation = heading;
  robot.throttle = 100;
  graphics.line(2, me, waypoint, 1, 90, 220, 120);
});

// Look around and shoot at whatever comes near.
lib.every(50, function shoot() {
  var me = robot.position;
  var now = Date.now();
  var seen = robot.sensedRobots;
  if (seen.length === 0) {
    robot.sensor = lib.normaliseAngle(robot.sensor + 0.8);
    return;
  }
  var target = seen[0];
  for (var i = 0; i < seen.length; i++) {
    tracker.see(seen[i].id, seen[i].position, now);
    if (lib.distance(me, seen[i].position) < lib.distance(me, target.position)) target = seen[i];
  }
  var where = target.position;
  robot.sensor = lib.angleTo(me, where);
  var aim = lib.intercept(me, where, tracker.velocity(target.id), MUNITION_SPEED) || where;
  var aimAngle = lib.angleTo(me, aim);
  robot.turret = aimAngle;
  if (robot.weaponCharge >= 1 && lib.distance(me, aim) < WEAPON_RANGE &&
      Math.abs(lib.shortestTurn(robot.turret, aimAngle)) < 0.06) {
    robot.fireWeapon();
  }
  graphics.circle(3, where, 14, 1, 90, 220, 120);

  if (robot.kills > kills) {
    kills = robot.kills;
    robot.taunt("Too slow!");
  }
});
