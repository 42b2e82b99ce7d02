// Every read asks the server, except `throttle` (the last value sent) and
// `dead`. Throttle and orientation assignments that change the remembered
// setting by less than a tolerance are not sent.
#include "robot/robot_properties.h"

#include <js/Conversions.h>

#include <cmath>
#include <utility>

#include "foundation/link_failure.h"
#include "foundation/native_guard.h"
#include "host/run_context.h"
#include "link/controller.h"
#include "robot/reported_values.h"
#include "robot/robot_run_state.h"
#include "robot/sensed_caches.h"

namespace {

// Applied to both signs, so the range is -100 to 100.
constexpr double kThrottleLimit = 100.0;
// The test is strictly less than: with 50 remembered, 50.9 is dropped while 51 is sent.
constexpr double kThrottleTolerance = 1.0;
// A tenth of a degree, in radians.
constexpr double kOrientationTolerance = 3.1415926 / 1800;

// Unlike the other getters here, a link failure raises a script Error instead of yielding a preset
// value, so a script never mistakes a failed read for having 0 money.
bool getMoney(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int32_t money = 0;
  Controller_t& controller = runContext(cx).controller;
  if (!failureAsScriptError(cx, [&] { money = controller.getMoney(); })) return false;
  args.rval().setInt32(money);
  return true;
}

bool getFieldSize(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // Values read before a failure are kept; the others stay at the preset.
  double width = 10.0, height = 10.0;
  // The controller fills both variables by reference, which is how a width read before a failure
  // survives while the height remains 10.
  RunContext_t& run = runContext(cx);
  underLinkFailureRule(run.flags, [&] { run.controller.getFieldSize(width, height); });
  args.rval().set(reportedVector(cx, width, height));
  return true;
}

// The pair is assigned as a whole, so a failed read gives (0, 0) and never one fresh coordinate
// beside a preset one. The script gets a new vector on each read, or null if the engine cannot
// make it.
bool getPosition(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::pair<double, double> position{0.0, 0.0};
  RunContext_t& run = runContext(cx);
  underLinkFailureRule(run.flags, [&] { position = run.controller.getPosition(); });
  args.rval().set(reportedVector(cx, position.first, position.second));
  return true;
}

// The integer and number getters: one operation, 0 after the rule fired.
template <int32_t (Controller_t::*Read)()>
bool integerGetter(JSContext* cx, unsigned argc, JS::Value* vp) {
  // The controller method is a template parameter so that each property gets its own native with
  // the plain signature the property table needs.
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int32_t value = 0;
  RunContext_t& run = runContext(cx);
  underLinkFailureRule(run.flags, [&] { value = (run.controller.*Read)(); });
  args.rval().setInt32(value);
  return true;
}

// Same shape as integerGetter, but the double goes through reportedNumber, because a NaN from the
// server may carry bits the engine would misread. An int32 has no such patterns.
template <double (Controller_t::*Read)()>
bool numberGetter(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  double value = 0.0;
  RunContext_t& run = runContext(cx);
  underLinkFailureRule(run.flags, [&] { value = (run.controller.*Read)(); });
  args.rval().set(reportedNumber(value));
  return true;
}

// Sensor and turret: every assignment is sent.
template <void (Controller_t::*Write)(double)>
bool numberSetter(JSContext* cx, unsigned argc, JS::Value* vp) {
  // args.get(0) gives undefined for a missing argument, which converts to NaN. The number is
  // passed on as converted, with no clamping or tolerance, and a conversion that throws sends
  // nothing.
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  double value;
  if (!JS::ToNumber(cx, args.get(0), &value)) return false;
  RunContext_t& run = runContext(cx);
  underLinkFailureRule(run.flags, [&] { (run.controller.*Write)(value); });
  args.rval().setUndefined();
  return true;
}

// NaN is never within a tolerance, so it is always sent, and once remembered
// it makes every later assignment go out too.
bool setOrientation(JSContext* cx, unsigned argc, JS::Value* vp) {
  // The result is set before the tolerance test, so the dropped and the sent assignment both
  // return undefined.
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  double orientation;
  if (!JS::ToNumber(cx, args.get(0), &orientation)) return false;
  args.rval().setUndefined();
  RunContext_t& run = runContext(cx);
  RobotRunState& state = robotRunState(run);
  // The comparison is with the last value sent, not the last one assigned, so small steps add up.
  // The tolerance is about 0.00175: after 1.0, an assignment of 1.001 is dropped, but a following
  // 1.002 is sent. It is a plain difference with no wrap-around, so 0 and a full turn count as far
  // apart.
  if (std::fabs(state.lastOrientation - orientation) < kOrientationTolerance) return true;
  // Remembered before the request, so the value counts as the last one even if the link fails
  // while sending it.
  state.lastOrientation = orientation;
  underLinkFailureRule(run.flags, [&] { run.controller.setOrientation(orientation); });
  return true;
}

// Answers from the run's state without touching the link. It reads 0 before any throttle is
// remembered, 100 after an assignment of 250, and still 50 when 50.5 follows 50.
bool getThrottle(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().set(reportedNumber(robotRunState(runContext(cx)).lastThrottle));
  return true;
}

bool setThrottle(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  double throttle;
  if (!JS::ToNumber(cx, args.get(0), &throttle)) return false;
  args.rval().setUndefined();
  // Clamping comes before the tolerance test, so with 100 remembered an assignment of 250 becomes
  // 100, differs by 0 and is not sent. NaN fails both comparisons and passes through unchanged.
  if (throttle > kThrottleLimit) {
    throttle = kThrottleLimit;
  } else if (throttle < -kThrottleLimit) {
    throttle = -kThrottleLimit;
  }
  RunContext_t& run = runContext(cx);
  RobotRunState& state = robotRunState(run);
  // The remembered throttle starts at 0, so a first assignment of 0.5 is not sent. With NaN on
  // either side the test is false and the value goes out.
  if (std::fabs(throttle - state.lastThrottle) < kThrottleTolerance) return true;
  state.lastThrottle = throttle;
  underLinkFailureRule(run.flags, [&] { run.controller.setThrottle(throttle); });
  return true;
}

// Reads the run's flag and sends no request. The lockstep clock also sets this flag when its wait
// on the link throws, so true can mean a lost link as well.
bool getDead(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setBoolean(runContext(cx).flags.robotDead != 0);
  return true;
}

}  // namespace

// Read-only entries have a getter only: assignments to them are ignored.
const JSPropertySpec robotProperties[] = {
    JS_PSG("money", guardNative<getMoney>, JSPROP_ENUMERATE),
    JS_PSG("fieldSize", guardNative<getFieldSize>, JSPROP_ENUMERATE),
    JS_PSG("kills", guardNative<integerGetter<&Controller_t::getKills>>, JSPROP_ENUMERATE),
    JS_PSG("health", guardNative<numberGetter<&Controller_t::getHealth>>, JSPROP_ENUMERATE),
    JS_PSG("energy", guardNative<numberGetter<&Controller_t::getEnergy>>, JSPROP_ENUMERATE),
    JS_PSG("killer", guardNative<getKiller>, JSPROP_ENUMERATE),
    JS_PSG("position", guardNative<getPosition>, JSPROP_ENUMERATE),
    JS_PSGS("orientation", guardNative<numberGetter<&Controller_t::getOrientation>>,
            guardNative<setOrientation>, JSPROP_ENUMERATE),
    JS_PSGS("sensor", guardNative<numberGetter<&Controller_t::getSensor>>,
            guardNative<numberSetter<&Controller_t::setSensor>>, JSPROP_ENUMERATE),
    JS_PSGS("throttle", guardNative<getThrottle>, guardNative<setThrottle>, JSPROP_ENUMERATE),
    JS_PSGS("turret", guardNative<numberGetter<&Controller_t::getTurret>>,
            guardNative<numberSetter<&Controller_t::setTurret>>, JSPROP_ENUMERATE),
    JS_PSG("weaponCharge", guardNative<numberGetter<&Controller_t::getWeaponCharge>>,
           JSPROP_ENUMERATE),
    JS_PSG("sensedRobots", guardNative<getSensedRobots>, JSPROP_ENUMERATE),
    JS_PSG("sensedMunitions", guardNative<getSensedMunitions>, JSPROP_ENUMERATE),
    JS_PSG("dead", guardNative<getDead>, JSPROP_ENUMERATE),
    JS_PS_END,
};
