// Waits until it sees both other robots, fires one slow, deadly munition at
// the nearer one (which nothing can stand in front of) and at once removes
// its own robot from the field, so the munition is still in flight when its
// robot is gone. Played with plenty of money on a small field.
connectToArena();
robot.createRobot("shooter", "tests", 200, 60, 60);
robot.purchaseSensor(1000, 2 * Math.PI, 0);
robot.purchaseTurret(10, 2 * Math.PI);
robot.purchaseWeapon(100, 50, 0.1, 1000);   // one hit destroys; 1 unit per tick
robot.purchaseBattery(1000);
robot.enterSimulation();

var checks = 0;
var aiming = setInterval(function aimAndFire() {
  if (++checks > 1500) {
    print("gave up: did not see both other robots");
    clearInterval(aiming);
    quit();
    return;
  }
  var me = robot.position;
  var seen = robot.sensedRobots;
  if (seen.length < 2) return;
  var target = seen[0];
  for (var i = 1; i < seen.length; i++) {
    if (lib.distance(me, seen[i].position) < lib.distance(me, target.position)) target = seen[i];
  }
  var aim = lib.angleTo(me, target.position);
  robot.turret = aim;
  if (Math.abs(lib.shortestTurn(robot.turret, aim)) > 0.002 || robot.weaponCharge < 1) return;
  var id = robot.fireWeapon();
  if (id === 0) return;
  robot.removeRobot();
  print("fired munition " + id + " at " + target.name + " from " +
        lib.distance(me, target.position).toFixed(1) + " units, then left");
  clearInterval(aiming);
  quit();
}, 20);
