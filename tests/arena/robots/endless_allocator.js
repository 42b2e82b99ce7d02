// A robot that enters and then keeps everything it ever makes, until its
// engine runs out of memory under the client's limit.
connectToArena();
robot.createRobot("Hog", "tests", 120, 120, 120);
robot.enterSimulation();
var kept = [];
lib.every(10, function grow() {
  for (var i = 0; i < 5000; i++) kept.push({ n: i, text: "kept " + i + " of " + kept.length });
});
