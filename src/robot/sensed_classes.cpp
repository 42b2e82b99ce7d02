// SensedRobot and SensedMunition: class records, read-only accessors,
// constructors and finalizers side by side; records live in a reserved slot
// through PrivateData, as for every native class.
#include "robot/sensed_classes.h"

#include <js/PropertySpec.h>
#include <js/String.h>
#include <mozilla/Span.h>
#include <mozilla/Utf8.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/global_slots.h"
#include "foundation/native_guard.h"
#include "foundation/private_data.h"
#include "robot/reported_values.h"

namespace {

using RobotData = PrivateData<SensedRobot_t>;
using MunitionData = PrivateData<SensedMunition_t>;

// The entries are positional, and the seventh is the finalizer, which the engine calls when it
// collects the object. The trace entry stays null, so the collector never looks inside a record; a
// record must therefore not hold references to script objects.
const JSClassOps sensedRobotClassOps = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, RobotData::finalize,
    nullptr, nullptr, nullptr,
};

// A separate table is needed because the finalizer is tied to the record type it has to destroy.
const JSClassOps sensedMunitionClassOps = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, MunitionData::finalize,
    nullptr, nullptr, nullptr,
};

// The single reserved slot holds the record. Foreground finalizing keeps the record's destructor
// on the thread that runs the engine, not on a background sweep. The address of this struct is
// what identifies the class when an accessor checks its object.
const JSClass sensedRobotClass = {
    "SensedRobot",
    JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
    &sensedRobotClassOps,
    nullptr,
    nullptr,
    nullptr,
};

const JSClass sensedMunitionClass = {
    "SensedMunition",
    JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
    &sensedMunitionClassOps,
    nullptr,
    nullptr,
    nullptr,
};

// Names come from the server as bytes; they read as the text before the first
// zero byte, decoded as UTF-8 when they are valid UTF-8 and byte for byte
// otherwise, so no peer text can fail the read.
JSString* newStringFromBytes(JSContext* cx, const std::string& bytes) {
  // The count stops at the first zero byte: for the five bytes "ab", zero, "cd" the length is 2,
  // though bytes.size() is 5.
  size_t length = std::strlen(bytes.c_str());
  // The check comes first because the UTF-8 constructor fails on malformed input, and that failure
  // would reach the script as an error on a plain property read.
  if (mozilla::IsUtf8(mozilla::Span<const char>(bytes.data(), length))) {
    return JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(bytes.data(), length));
  }
  // Each byte becomes one character with the same code, so a lone byte E9 reads as U+00E9.
  return JS_NewStringCopyN(cx, bytes.data(), length);
}

// Left undefined on purpose of the type check: using the templates below with a record type that
// has no specialization stops the build.
template <typename Record>
struct SensedTraits;

template <>
struct SensedTraits<SensedRobot_t> {
  static const JSClass* cls() { return &sensedRobotClass; }
  // Names the global slot where initSensedClass stores the prototype and newSensed finds it again;
  // the two must agree.
  static constexpr GlobalSlot kPrototypeSlot = kSensedRobotPrototypeSlot;
};

template <>
struct SensedTraits<SensedMunition_t> {
  static const JSClass* cls() { return &sensedMunitionClass; }
  static constexpr GlobalSlot kPrototypeSlot = kSensedMunitionPrototypeSlot;
};

// Binds the class that matches Record, so an accessor cannot ask for one record type while
// checking for another. Callers treat null as failure and return false at once.
template <typename Record>
Record* fetchThis(JSContext* cx, const JS::CallArgs& args, const char* member) {
  return PrivateData<Record>::fetchThis(cx, args, SensedTraits<Record>::cls(), member);
}

template <typename Record>
bool getId(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Record* record = fetchThis<Record>(cx, args, "id");
  if (!record) return false;
  args.rval().setInt32(record->id);
  return true;
}

// The vector is requested from the record's current x and y on every read, so a read after
// rewriteSensedObject gives the new position.
template <typename Record>
bool getPosition(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Record* record = fetchThis<Record>(cx, args, "position");
  if (!record) return false;
  args.rval().set(reportedVector(cx, record->x, record->y));
  return true;
}

bool getOrientation(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  SensedRobot_t* record = fetchThis<SensedRobot_t>(cx, args, "orientation");
  if (!record) return false;
  args.rval().set(reportedNumber(record->orientation));
  return true;
}

// The pointer to member is a template argument, so name and owner share this body while each still
// gets its own plain function, as the property table requires.
template <std::string SensedRobot_t::*Text>
bool getText(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // The member name passed on is picked by comparing the pointer: getText<&SensedRobot_t::owner>
  // passes "owner".
  SensedRobot_t* record =
      fetchThis<SensedRobot_t>(cx, args, Text == &SensedRobot_t::name ? "name" : "owner");
  if (!record) return false;
  JSString* text = newStringFromBytes(cx, record->*Text);
  if (!text) return false;
  args.rval().setString(text);
  return true;
}

// Exactly two arguments, whose values are not used; the object starts with
// the default record.
template <typename Record>
bool construct(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // The count is checked before anything is allocated, so a wrong call leaves no object without a
  // record.
  if (!argumentCountIs(cx, args, 2)) return silentStop();
  // Rooted so that a collection can neither free the object nor leave this pointer stale.
  JS::RootedObject obj(cx, newObjectForConstructor(cx, SensedTraits<Record>::cls(), args));
  if (!obj) return false;
  // From here the object owns the record, and the class finalizer releases it.
  PrivateData<Record>::attach(obj, std::make_unique<Record>());
  args.rval().setObject(*obj);
  return true;
}

// These entries have getters and no setters, so a script cannot assign to them. They sit on the
// prototype, which all instances share, and each getter is wrapped in guardNative before the
// engine sees it.
const JSPropertySpec sensedRobotProperties[] = {
    JS_PSG("id", guardNative<getId<SensedRobot_t>>, JSPROP_ENUMERATE),
    JS_PSG("position", guardNative<getPosition<SensedRobot_t>>, JSPROP_ENUMERATE),
    JS_PSG("orientation", guardNative<getOrientation>, JSPROP_ENUMERATE),
    JS_PSG("name", guardNative<getText<&SensedRobot_t::name>>, JSPROP_ENUMERATE),
    JS_PSG("owner", guardNative<getText<&SensedRobot_t::owner>>, JSPROP_ENUMERATE),
    // Keeps String(s) "[object SensedRobot]", as the class name gives.
    JS_STRING_SYM_PS(toStringTag, "SensedRobot", JSPROP_READONLY),
    JS_PS_END,
};

const JSPropertySpec sensedMunitionProperties[] = {
    JS_PSG("id", guardNative<getId<SensedMunition_t>>, JSPROP_ENUMERATE),
    JS_PSG("position", guardNative<getPosition<SensedMunition_t>>, JSPROP_ENUMERATE),
    JS_STRING_SYM_PS(toStringTag, "SensedMunition", JSPROP_READONLY),
    JS_PS_END,
};

// Must run for a global before newSensed is used there, since newSensed names the prototype's
// slot.
template <typename Record>
JSObject* initSensedClass(JSContext* cx, JS::HandleObject global,
                          const JSPropertySpec* properties) {
  // The 2 becomes the constructor's length as scripts see it, and matches the count that construct
  // insists on. The properties go on the prototype; the null tables after them mean no methods and
  // no static members.
  JSObject* prototype =
      JS_InitClass(cx, global, nullptr, SensedTraits<Record>::cls(), guardNative<construct<Record>>,
                   2, properties, nullptr, nullptr, nullptr);
  // Keeping the prototype in a global slot means native code does not depend on the script-visible
  // constructor name, which a script can reassign.
  if (prototype) setClassPrototype(cx, SensedTraits<Record>::kPrototypeSlot, prototype);
  return prototype;
}

// Does not go through construct, so no arguments are counted. The object gets its own heap copy,
// and the caller's record may change or go away afterwards.
template <typename Record>
JSObject* newSensed(JSContext* cx, const Record& record) {
  return newInstance(cx, SensedTraits<Record>::cls(), SensedTraits<Record>::kPrototypeSlot,
                     std::make_unique<Record>(record));
}

// Assigns into the record the object already owns. The object keeps its identity, so a script that
// holds it sees the new values on its next read.
template <typename Record>
void rewriteSensed(JSContext* cx, JS::HandleObject obj, const Record& record) {
  Record* held = PrivateData<Record>::fetch(cx, obj, SensedTraits<Record>::cls(), "record");
  if (held) *held = record;
}

}  // namespace

JSObject* initSensedRobotClass(JSContext* cx, JS::HandleObject global) {
  return initSensedClass<SensedRobot_t>(cx, global, sensedRobotProperties);
}

JSObject* initSensedMunitionClass(JSContext* cx, JS::HandleObject global) {
  return initSensedClass<SensedMunition_t>(cx, global, sensedMunitionProperties);
}

// The overloads let the record's type choose the class, so a caller cannot pair a record with the
// wrong one.
JSObject* newSensedObject(JSContext* cx, const SensedRobot_t& record) {
  return newSensed(cx, record);
}

JSObject* newSensedObject(JSContext* cx, const SensedMunition_t& record) {
  return newSensed(cx, record);
}

void rewriteSensedObject(JSContext* cx, JS::HandleObject obj, const SensedRobot_t& record) {
  rewriteSensed(cx, obj, record);
}

void rewriteSensedObject(JSContext* cx, JS::HandleObject obj, const SensedMunition_t& record) {
  rewriteSensed(cx, obj, record);
}
