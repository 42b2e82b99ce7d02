// The `robot` object's class record, its twelve functions and its install
// step. Functions that meet a link failure either apply the link-failure rule
// (taunt, fireWeapon) or raise it as a script Error (all the others).
#include "robot/robot_object.h"

#include <js/Conversions.h>
#include <js/PropertyAndElement.h>

#include <cstdio>
#include <string>

#include "foundation/connect_arguments.h"
#include "foundation/conversions.h"
#include "foundation/link_failure.h"
#include "foundation/native_guard.h"
#include "host/run_context.h"
#include "link/protocol.h"
#include "robot/match_client.h"
#include "robot/robot_properties.h"

namespace {

// Its one hook lets the diagnostics mode warn of members a script adds.
const JSClass robotClass = {"robot", 0, &kMemberCheckingClassOps, nullptr, nullptr, nullptr};

// Converts the first `count` arguments to numbers, in order, stopping at the
// first that fails.
[[nodiscard]] bool argsToNumbers(JSContext* cx, const JS::CallArgs& args, double* out,
                                 unsigned count) {
  // A conversion can run script, such as an object's valueOf, and can throw. On false the
  // exception stays pending and the rest of `out` is unset. Callers check the argument count
  // first, as args[i] has no bounds check of its own.
  for (unsigned i = 0; i < count; ++i) {
    if (!JS::ToNumber(cx, args[i], &out[i])) return false;
  }
  return true;
}

// Host and port start from the run's defaults, and readConnectArguments gets them by pointer to
// replace. The script receives 0 once both the connection and the slot join are through.
bool connect(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  RunContext_t& run = runContext(cx);
  std::string host = run.connectDefaults.host;
  int32_t port = run.connectDefaults.robotPort;
  if (!readConnectArguments(cx, args, &host, &port)) return false;
  // The join needs the link that connect has just opened, so the order is fixed. One guard spans
  // both, so a failure in either reaches the script as an Error.
  if (!failureAsScriptError(cx, [&] {
        run.controller.connect(host, port);
        joinMatchSlot(run);
      })) {
    return false;
  }
  args.rval().setInt32(0);
  return true;
}

// Every argument is converted before the first request, so a value that cannot be converted ends
// the call with nothing sent to the server.
bool createRobot(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // The conversions below index args[0] to args[4] directly, so the count must be settled before
  // them.
  if (!argumentCountIs(cx, args, 5)) return silentStop();
  std::string name, owner;
  int32_t a, b, c;
  if (!valueToBytes(cx, args[0], &name) || !valueToBytes(cx, args[1], &owner) ||
      !valueToInt32(cx, args[2], &a) || !valueToInt32(cx, args[3], &b) ||
      !valueToInt32(cx, args[4], &c)) {
    return false;
  }
  int32_t robotId = 0;
  Controller_t& controller = runContext(cx).controller;
  // The four requests share one guard. If a later one fails after the robot was made, the script
  // gets the Error and not the id.
  bool created = failureAsScriptError(cx, [&] {
    robotId = controller.createRobot();
    controller.setName(name);
    controller.setOwner(owner);
    controller.setRobotParameters(a, b, c);
  });
  if (!created) return false;
  args.rval().setInt32(robotId);
  return true;
}

// Arguments are ignored. The 0 is returned only when the request went through, since a link
// failure leaves by the Error path.
bool removeRobot(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Controller_t& controller = runContext(cx).controller;
  if (!failureAsScriptError(cx, [&] { controller.removeRobot(); })) return false;
  args.rval().setInt32(0);
  return true;
}

// The purchases take exactly Arity numbers and give undefined.
template <unsigned Arity, void (*Purchase)(Controller_t&, const double*)>
bool purchase(JSContext* cx, unsigned argc, JS::Value* vp) {
  // Arity and Purchase are template parameters because the function table holds plain function
  // pointers without any data of their own. Each instantiation is therefore a separate native with
  // its purchase built in.
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!argumentCountIs(cx, args, Arity)) return silentStop();
  // The array stays uninitialised until argsToNumbers returns true, so Purchase must not run
  // before that.
  double values[Arity];
  if (!argsToNumbers(cx, args, values, Arity)) return false;
  Controller_t& controller = runContext(cx).controller;
  if (!failureAsScriptError(cx, [&] { Purchase(controller, values); })) return false;
  args.rval().setUndefined();
  return true;
}

// These adapters spread the converted array over the controller's parameters. Nothing ties the
// indexes to Arity at compile time: an adapter that reads up to v[1] needs an Arity of at least 2
// in its table entry.
void buyEngine(Controller_t& controller, const double* v) {
  controller.purchaseEngine(v[0], v[1]);
}
void buySensor(Controller_t& controller, const double* v) {
  controller.purchaseSensor(v[0], v[1], v[2]);
}
void buyBattery(Controller_t& controller, const double* v) {
  controller.purchaseBattery(v[0]);
}
void buyTurret(Controller_t& controller, const double* v) {
  controller.purchaseTurret(v[0], v[1]);
}
// Reads v[0] to v[3], which is why its table entry says 4.
void buyWeapon(Controller_t& controller, const double* v) {
  controller.purchaseWeapon(v[0], v[1], v[2], v[3]);
}
void buySolarPanel(Controller_t& controller, const double* v) {
  controller.purchaseSolarPanel(v[0]);
}

bool enterSimulation(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Controller_t& controller = runContext(cx).controller;
  if (!failureAsScriptError(cx, [&] { controller.enterSimulation(); })) return false;
  args.rval().setInt32(0);
  return true;
}

// A text that cannot be converted still raises its exception. Only the request itself falls under
// the link-failure rule, after which the script gets 0 just as it does on success.
bool taunt(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!argumentCountIs(cx, args, 1)) return silentStop();
  std::string text;
  if (!valueToBytes(cx, args[0], &text)) return false;
  RunContext_t& run = runContext(cx);
  underLinkFailureRule(run.flags, [&] { run.controller.taunt(text); });
  args.rval().setInt32(0);
  return true;
}

// `fired` is preset to 0, so after a link failure the script sees the same value as when the
// server answers 0.
bool fireWeapon(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int32_t fired = 0;
  RunContext_t& run = runContext(cx);
  underLinkFailureRule(run.flags, [&] { fired = run.controller.fireWeapon(); });
  args.rval().setInt32(fired);
  return true;
}

// The number in each entry only becomes the function's `length` in script and enforces nothing;
// the natives check their own counts. The extra parentheses round the purchase entries keep the
// comma in the template arguments from splitting the macro's argument.
const JSFunctionSpec robotFunctions[] = {
    JS_FN("connect", guardNative<connect>, 2, 0),
    JS_FN("createRobot", guardNative<createRobot>, 5, 0),
    JS_FN("removeRobot", guardNative<removeRobot>, 0, 0),
    JS_FN("purchaseEngine", (guardNative<purchase<2, buyEngine>>), 2, 0),
    JS_FN("purchaseSensor", (guardNative<purchase<3, buySensor>>), 3, 0),
    JS_FN("purchaseBattery", (guardNative<purchase<1, buyBattery>>), 1, 0),
    JS_FN("purchaseTurret", (guardNative<purchase<2, buyTurret>>), 2, 0),
    JS_FN("purchaseWeapon", (guardNative<purchase<4, buyWeapon>>), 4, 0),
    JS_FN("purchaseSolarPanel", (guardNative<purchase<1, buySolarPanel>>), 1, 0),
    JS_FN("enterSimulation", guardNative<enterSimulation>, 0, 0),
    JS_FN("taunt", guardNative<taunt>, 0, 0),
    JS_FN("fireWeapon", guardNative<fireWeapon>, 0, 0),
    JS_FS_END,
};

}  // namespace

namespace {

// Start-up goes on after a failure here, so nothing may stay pending.
JSObject* failDefinition(JSContext* cx, const char* message) {
  // An exception left pending would surface in some later, unrelated engine call.
  JS_ClearPendingException(cx);
  std::printf("%s\n", message);
  return nullptr;
}

}  // namespace

// The object is rooted because defining functions and properties can trigger a garbage collection.
// It is already on the global object when those steps run, so a null result does not mean that
// `robot` is absent there.
JSObject* defineRobotObject(JSContext* cx, JS::HandleObject global) {
  JS::RootedObject robot(
      cx, JS_DefineObject(cx, global, "robot", &robotClass, JSPROP_READONLY | JSPROP_PERMANENT));
  if (!robot) return failDefinition(cx, "Failed to create robot object on global");
  if (!JS_DefineFunctions(cx, robot, robotFunctions)) {
    return failDefinition(cx, "Failed to define functions on robot object");
  }
  if (!JS_DefineProperties(cx, robot, robotProperties)) {
    return failDefinition(cx, "Failed to define properties on robot object");
  }
  return robot;
}
