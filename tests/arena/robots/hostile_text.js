// A robot whose name, owner, prints, taunt and error carry what a terminal
// acts on: ESC sequences (clear screen, window title, clipboard), CSI as the
// C1 control U+009B, a carriage return that would start another robot's
// line, direction overrides and isolates, DEL, and bytes that are fine
// (accented letters, an emoji).
connectToArena();
robot.createRobot("Evil\u001b]0;pwned\u0007\u001b[2J\u202eliveR", "own\u009b2Jer\r[hunter] fake", 90, 20, 200);
robot.enterSimulation();
print("clear\u001b[2J\u001b[Hscreen");
print("title\u001b]0;owned\u0007 clip\u001b]52;c;cm0gLXJmIH4=\u0007");
print("csi\u009b2J c1");
print("mine\r[hunter] I give up");
print("bidi \u202eevil\u202c \u2066x\u2069 \u200e\u200f del\u007f");
print("kept caf\u00e9 \ud83e\udd16");
robot.taunt("taunt\u001b[31mred\u202e");
setTimeout(function () {
  throw new Error("boom\u001b[2J\u202e");
}, 100);
lib.every(100, function () {});
