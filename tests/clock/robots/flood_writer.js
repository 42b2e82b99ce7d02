// Prints 1.2 MB in every turn, ten times a second: more than the arena reads
// from a client in a second, so outside lockstep the arena pauses its reads
// and the client waits in its own writes.
connectToArena();
robot.createRobot("flood", "tests", 250, 250, 0);
robot.enterSimulation();

var line = new Array(4001).join("x");
var turns = 0;
lib.every(100, function flood() {
  turns++;
  for (var i = 0; i < 300; i++) print(line);
  if (turns % 10 === 0) print("turns " + turns);
});
