// Exchange cost: reads robot.health BENCH_COUNT times from the server at
// BENCH_PORT (both set by the prelude the driver writes) and prints the time
// the loop took, in seconds.
robot.connect("127.0.0.1", BENCH_PORT);
var start = Date.now();
var health = 0;
for (var i = 0; i < BENCH_COUNT; i++) {
  health = robot.health;
}
var seconds = Date.now() - start;
print("{\"exchanges\": " + BENCH_COUNT + ", \"seconds\": " + seconds + ", \"health\": " + health +
      ", \"dead\": " + robot.dead + "}");
quit();
