// Draws a crowd of shapes every turn and reads everything it can: each
// property before and after its own settings, firing in between, a taunt
// now and then, and the shapes moving, replaced and removed. It prints what
// it reads, so any read answered differently shows in its console lines.
connectToArena();
var name = typeof ARENA_CLIENT_NAME === "string" ? ARENA_CLIENT_NAME : "painter";
robot.createRobot(name, "tests", 40, 200, 120);
robot.purchaseEngine(50, 2);
robot.purchaseSensor(400, 1.2, 2);
robot.purchaseTurret(2, 2 * Math.PI);
robot.purchaseWeapon(8, 400, 0.5, 500);
robot.purchaseBattery(200);
robot.enterSimulation();
print("money left " + robot.money);

var turn = 0;
lib.every(40, function paint() {
  turn++;
  var me = robot.position;
  var seen = robot.sensedRobots;
  var shots = robot.sensedMunitions;
  robot.sensor = robot.sensor + 0.3;
  robot.turret = seen.length > 0 ? lib.angleTo(me, seen[0].position) : robot.turret + 0.2;
  robot.orientation = robot.orientation + 0.05;
  robot.throttle = turn % 20 < 10 ? 60 : -30;
  var charge = robot.weaponCharge;
  var fired = charge >= 1 ? robot.fireWeapon() : 0;
  var after = robot.weaponCharge + " " + robot.sensedMunitions.length;
  if (turn % 25 === 0) robot.taunt("turn " + turn);
  for (var i = 0; i < 12; i++) {
    var at = lib.add(me, lib.fromAngle(turn * 0.1 + i, 30 + i * 4));
    graphics.circle(i, at, 3 + (i % 4), 1, 40, 200, 120);
    graphics.line(100 + i, me, at, 1, i * 20, 100, 200);
  }
  graphics.rectangle(200, me, 20, 10, turn * 0.05, 1, 255, 255, 0);
  if (turn % 3 === 0) graphics.remove(100 + (turn % 12));
  if (turn % 10 === 0) {
    print(turn + ": " + me.x.toFixed(3) + "," + me.y.toFixed(3) + " h" + robot.health +
          " e" + robot.energy.toFixed(4) + " s" + robot.sensor.toFixed(4) + " t" +
          robot.turret.toFixed(4) + " o" + robot.orientation.toFixed(4) + " seen " +
          seen.length + " shots " + shots.length + " fired " + fired + " after " + after +
          " kills " + robot.kills);
  }
});
