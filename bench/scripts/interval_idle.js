// Event loop: an idle robot with one setInterval(f, 20) for BENCH_SECONDS.
// A repeating timer is next due one period after its callback returned, so
// each call's lateness is its start minus (end of the previous call + 20 ms),
// the first one counted from setInterval itself. Prints every lateness in
// milliseconds, then quits.
var PERIOD = 0.020;
var duration = typeof BENCH_SECONDS !== "undefined" ? BENCH_SECONDS : 10;
var lateness = [];
var begun = Date.now();
var due = begun + PERIOD;
var timer = setInterval(function () {
  var now = Date.now();
  lateness.push(((now - due) * 1000).toFixed(3));
  if (now - begun >= duration) {
    clearInterval(timer);
    print("{\"lateness_ms\": [" + lateness.join(", ") + "]}");
    quit();
    return;
  }
  due = Date.now() + PERIOD;
}, 20);
