// The diagnostics mode (robot --diagnose, on for the clients a match starts):
// what the client's published behaviour keeps silent is said once on
// standard output, and nothing a script sees changes. A call with the wrong
// number of arguments still stops the script or callback with nothing to
// catch, but first prints "file:line: graphics.circle expects 7 arguments,
// got 6; the call was stopped", once for each line. A property set on `robot` or `graphics` that
// they do not have (robot.throtle = 100) is still set, and warned about once
// per name. Without the mode nothing here prints.
#pragma once

#include <jsapi.h>

#include <initializer_list>
#include <set>
#include <string>

// What the mode keeps for a run: the objects' own members ("robot.throttle"),
// the names already warned about and the stopped calls already reported.
struct ScriptDiagnostics {
  std::set<std::string> knownMembers;
  std::set<std::string> warnedMembers;
  std::set<std::string> reportedStops;  // "my.js:14 graphics.circle"
};

// Turns the mode on for the current global; `diagnostics` must outlive every
// script of that global. `checked` are the objects whose class has the
// member-checking hook, fully set up: their members now are the known ones
// (a library that redefines one of them is not warned about).
void enableDiagnostics(JSContext* cx, ScriptDiagnostics* diagnostics,
                       std::initializer_list<JSObject*> checked);

// The mode's record when it is on for the current global, else null.
ScriptDiagnostics* diagnosticsOf(JSContext* cx);

// Prints the stopped call's line when the mode is on, once per place and
// function (a timer's callback stops at every run): the place is the
// innermost script frame outside librobot.js (whose wrappers pass calls on),
// the name the callee's, qualified by the command table's member column
// (robot.taunt, graphics.circle). `expected` reads "7 arguments",
// "at least 2 arguments". Leaves no exception pending.
void reportStoppedCall(JSContext* cx, const JS::CallArgs& args, const std::string& expected);

// The add-property hook of the `robot` and `graphics` classes: a property
// that a script adds to them is one they do not have. Warns once per name
// when the mode is on and always lets the property be added.
bool warnUnknownMember(JSContext* cx, JS::HandleObject obj, JS::HandleId id, JS::HandleValue v);

// Class hooks with only that add-property hook, for the two objects' classes.
extern const JSClassOps kMemberCheckingClassOps;
