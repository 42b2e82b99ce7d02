// An honest robot with a bug before it creates its robot: it places last,
// and the other slot keeps its own result.
connectToArena();
var parts = undefined;
print("buying " + parts.engine);
robot.createRobot("early", "tests", 0, 0, 255);
