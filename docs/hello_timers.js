// A first script that needs no server: it prints, uses one-shot and repeating
// timers, and quits by itself. Run it with: build/robot docs/hello_timers.js
print("Hello from the robot client, started " + Date.now().toFixed(3) + " s ago.");

var ticks = 0;
var ticker = setInterval(function () {
  ticks++;
  print("tick " + ticks + " at " + Date.now().toFixed(2) + " s");
  if (ticks === 5) {
    clearInterval(ticker);
    setTimeout(function () {
      print("Done after " + ticks + " ticks.");
      quit();
    }, 100);
  }
}, 200);

var v = new Vector(3, 4);
print("A vector: (" + v.x + ", " + v.y + "), length " + Math.hypot(v.x, v.y));
