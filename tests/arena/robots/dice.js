// Enters, prints five draws of Math.random, then quits. Two copies in one
// lockstep match show whether each slot gets a stream of its own.
connectToArena();
robot.createRobot(ARENA_CLIENT_NAME, "tests", 60, 200, 60);
robot.enterSimulation();
var draws = [];
for (var i = 0; i < 5; i++) draws.push(Math.random());
print("draws " + draws.join(" "));
quit();
