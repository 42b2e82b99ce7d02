// hunter.js: a sample robot that goes after its prey, and training opponent
// 4 of 5. It sweeps a long, narrow sensor until it finds someone, then
// chases: it drives toward the target to a good shooting distance, estimates
// the target's velocity from its sightings and leads every shot. Copy it and
// change the numbers to make your own.
//
// Run it in a match:  build/arena --match examples/hunter.js examples/evader.js

connectToArena();
robot.createRobot("hunter", "samples", 255, 120, 40);

// Parts, each price in the comment (1000 money to spend).
robot.purchaseEngine(80, 1.5);           // speed 80, turn 1.5 rad/s:         160 + 90       = 250
robot.purchaseSensor(450, 0.5, 3.0);     // range 450, view 0.5 rad, 3 rad/s: 225 + 20 + 60  = 305
robot.purchaseBattery(300);              // 300 energy:                       0.2*300        =  60
// The arc is the whole arc: 1.2 reaches 0.6 rad to each side of the
// heading, enough for a robot that turns its body toward its prey.
robot.purchaseTurret(3.0, 1.2);          // 3 rad/s, arc 1.2 (0.6 each side): 90 + 24        = 114
robot.purchaseWeapon(20, 300, 1.0, 450); // damage 20, speed 300, 1 s, 450:   120+60+40+45   = 265
                                         //                                            total  994
var MUNITION_SPEED = 300;
var WEAPON_RANGE = 450;
var BEST_DISTANCE = 180;  // close enough to hit, far enough to dodge

robot.enterSimulation();
print("hunter: hunting with " + robot.money + " money left");

var tracker = new lib.Tracker();
var preyId = 0;      // id of the robot we chase; 0 when searching
var lastSeen = -1e9;
var kills = 0;
var field = robot.fieldSize;
var patrol = [lib.vec(field.x / 4, field.y / 4), lib.vec(3 * field.x / 4, field.y / 4),
              lib.vec(3 * field.x / 4, 3 * field.y / 4), lib.vec(field.x / 4, 3 * field.y / 4)];
var patrolIndex = 0;

function nearest(me, robots) {
  var best = robots[0];
  for (var i = 1; i < robots.length; i++) {
    if (lib.distance(me, robots[i].position) < lib.distance(me, best.position)) best = robots[i];
  }
  return best;
}

lib.every(50, function hunt() {
  var me = robot.position;
  var now = Date.now();
  var seen = robot.sensedRobots;
  var prey = null;
  for (var i = 0; i < seen.length; i++) {
    tracker.see(seen[i].id, seen[i].position, now);
    if (seen[i].id === preyId) prey = seen[i];
  }
  if (!prey && seen.length > 0) prey = nearest(me, seen);

  if (prey) {
    preyId = prey.id;
    lastSeen = now;
    var where = prey.position;
    var velocity = tracker.velocity(prey.id);
    var aim = lib.intercept(me, where, velocity, MUNITION_SPEED) || where;

    // Keep the sensor on it, chase it, and lead the shot.
    robot.sensor = lib.angleTo(me, where);
    var distance = lib.distance(me, where);
    robot.orientation = lib.angleTo(me, lib.add(where, lib.scale(velocity, 0.5)));
    robot.throttle = distance > BEST_DISTANCE + 40 ? 100 : distance < BEST_DISTANCE - 40 ? -40 : 20;
    var aimAngle = lib.angleTo(me, aim);
    robot.turret = aimAngle;
    if (robot.weaponCharge >= 1 && distance < WEAPON_RANGE &&
        Math.abs(lib.shortestTurn(robot.turret, aimAngle)) < 0.04) {
      robot.fireWeapon();
    }
    // Debugging shapes: where the shot should meet the prey.
    graphics.circle(1, aim, 8, 2, 255, 120, 40);
    graphics.line(2, me, aim, 1, 255, 120, 40);
  } else if (now - lastSeen > 0.3) {
    // Search: turn the sensor round at full rate and patrol the middles of
    // the four quarters of the field, so that every spot comes in range.
    preyId = 0;
    robot.sensor = lib.normaliseAngle(robot.sensor + 1.0);
    var post = patrol[patrolIndex];
    if (lib.distance(me, post) < 50) {
      patrolIndex = (patrolIndex + 1) % patrol.length;
      post = patrol[patrolIndex];
    }
    robot.orientation = lib.angleTo(me, post);
    robot.throttle = 100;
    graphics.remove(1);
    graphics.remove(2);
  }
  // The sensor's view: a rectangle over the cone's middle line.
  graphics.rectangle(3, me, 450, 2, robot.sensor, 1, 255, 200, 150);

  tracker.forgetOld(now);
  if (robot.kills > kills) {
    kills = robot.kills;
    robot.taunt("Caught you.");
  }
});
