// scanner.js: a sample robot that sweeps its sensor round and round while it
// circles the middle of the field. When the sensor finds a robot it stays locked on it,
// swings its turret to where the target will be and fires whenever the
// weapon is charged. Copy it and change the numbers to make your own.
//
// Run it in a match:  build/arena --match examples/scanner.js examples/hunter.js

connectToArena();
robot.createRobot("scanner", "samples", 70, 160, 255);

// Parts, each price in the comment (1000 money to spend).
robot.purchaseEngine(40, 1.0);          // speed 40, turn 1 rad/s:           2*40 + 60*1    = 140
robot.purchaseSensor(500, 0.6, 3.0);    // range 500, view 0.6 rad, 3 rad/s: 250 + 24 + 60  = 334
robot.purchaseBattery(300);             // 300 energy:                       0.2*300        =  60
// The arc is the whole arc, half of it to each side of the heading: a robot
// that circles while it aims needs all of 2*PI to face any way.
robot.purchaseTurret(2.0, 2 * Math.PI); // 2 rad/s, arc 2*PI, any way:       60 + 125.7     = 185.7
robot.purchaseWeapon(18, 350, 0.8, 500); // damage 18, speed 350, 0.8 s, 500: 108+70+50+50  = 278
                                        //                                            total  997.7
var MUNITION_SPEED = 350;
var WEAPON_RANGE = 500;

robot.enterSimulation();
print("scanner: in the field with " + robot.money + " money left");

var tracker = new lib.Tracker();
var target = null;      // the SensedRobot we are locked on
var lastSeen = -1e9;    // when the target was last in the sensor
var kills = 0;

// Sense and shoot, 20 times a second.
lib.every(50, function senseAndShoot() {
  var me = robot.position;
  var seen = robot.sensedRobots;
  var now = Date.now();

  if (seen.length > 0) {
    // Keep the nearest one.
    target = seen[0];
    for (var i = 1; i < seen.length; i++) {
      if (lib.distance(me, seen[i].position) < lib.distance(me, target.position)) target = seen[i];
    }
    lastSeen = now;
    var where = target.position;
    tracker.see(target.id, where, now);
    // Hold the sensor on it.
    robot.sensor = lib.angleTo(me, where);

    var aim = lib.intercept(me, where, tracker.velocity(target.id), MUNITION_SPEED) || where;
    var aimAngle = lib.angleTo(me, aim);
    robot.turret = aimAngle;

    var offBy = Math.abs(lib.shortestTurn(robot.turret, aimAngle));
    if (offBy < 0.05 && lib.distance(me, aim) < WEAPON_RANGE && robot.weaponCharge >= 1) {
      robot.fireWeapon();
    }
    // Debugging shapes: a red ring on the target, a line to the aim point.
    graphics.circle(1, where, 16, 2, 255, 60, 60);
    graphics.line(2, me, aim, 1, 255, 200, 0);
  } else if (now - lastSeen > 0.4) {
    // Lost it (or never had one): sweep on, the sensor turning at full rate.
    target = null;
    robot.sensor = lib.normaliseAngle(robot.sensor + 1.0);
    graphics.remove(1);
    graphics.remove(2);
  }
  // Where the sensor looks: a short blue line.
  var sensorDir = robot.sensor;
  graphics.line(3, me, lib.add(me, lib.fromAngle(sensorDir, 60)), 1, 70, 160, 255);

  if (robot.kills > kills) {
    kills = robot.kills;
    robot.taunt("Scanned and deleted. (" + kills + ")");
  }
});

// Orbit the middle of the field at radius 300, from where the sensor's
// range reaches every corner.
var ORBIT_RADIUS = 300;
lib.every(250, function drive() {
  var me = robot.position;
  var field = robot.fieldSize;
  var centre = lib.vec(field.x / 2, field.y / 2);
  var offset = (lib.distance(me, centre) - ORBIT_RADIUS) / ORBIT_RADIUS;
  // Counter-clockwise along the circle, turning inward when outside it.
  var tangent = lib.angleTo(centre, me) + Math.PI / 2;
  robot.orientation = lib.normaliseAngle(tangent + Math.max(-0.8, Math.min(0.8, offset)));
  robot.throttle = 80;
  graphics.circle(4, centre, ORBIT_RADIUS, 1, 40, 80, 130);
});
