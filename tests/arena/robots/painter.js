// Draws a great deal while it sweeps its sensor: a ring of circles that all
// move every turn, lines to what it sees, a box that turns, and shapes taken
// away and drawn again, so that a recording carries many shape changes.
connectToArena();
robot.createRobot("painter", "tests", 200, 80, 200);
robot.purchaseSensor(300, 1, 2);
robot.enterSimulation();
var turn = 0;
lib.every(50, function paint() {
  turn++;
  var me = robot.position;
  for (var i = 0; i < 24; i++) {
    var angle = (i / 24) * 2 * Math.PI + turn * 0.1;
    graphics.circle(10 + i, lib.add(me, lib.fromAngle(angle, 40 + (turn % 7))), 3, 1, 255, i * 10, 0);
  }
  var seen = robot.sensedRobots;
  for (var k = 0; k < seen.length; k++) graphics.line(100 + k, me, seen[k].position, 1, 0, 255, 0);
  graphics.rectangle(200, me, 30, 20, turn * 0.2, 2, 0, 0, 255);
  if (turn % 5 === 0) graphics.remove(10 + (turn % 24));
  robot.sensor = lib.normaliseAngle(robot.sensor + 0.5);
});
