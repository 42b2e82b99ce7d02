// Enters with no parts and sits where it entered until the arena stops it,
// printing its health every 200 ms. Named after its client (ARENA_CLIENT_NAME
// in a match), so that copies of it tell themselves apart.
connectToArena();
var name = typeof ARENA_CLIENT_NAME === "string" ? ARENA_CLIENT_NAME : "sitter";
robot.createRobot(name, "tests", 60, 60, 200);
robot.enterSimulation();
lib.every(200, function report() {
  print("health " + robot.health);
});
