// Vector: class record, accessors and constructor side by side. The two
// components live in the object's own two reserved slots, so a vector needs no
// heap record and no finalizer, and short-lived vectors stay in the nursery.
#include "classes/vector.h"

#include <js/Conversions.h>
#include <js/PropertySpec.h>
#include <js/experimental/JitInfo.h>
#include <js/friend/ErrorMessages.h>
#include <jsfriendapi.h>

#include "foundation/global_slots.h"
#include "foundation/native_guard.h"
#include "foundation/private_data.h"

namespace {

enum Component : size_t { kX, kY, kComponentCount };

constexpr const char* kComponentNames[kComponentCount] = {"x", "y"};

// Every read and write of a component goes through these three, as other
// classes' records go through PrivateData. A slot always holds a number (a
// canonical NaN at worst), so a read needs no check.
JS::Value componentValue(JSObject* obj, Component c) {
  return JS::GetReservedSlot(obj, c);
}

double component(JSObject* obj, Component c) {
  return componentValue(obj, c).toNumber();
}

void setComponentSlot(JSObject* obj, Component c, double value) {
  // A peer-supplied NaN may carry any payload; only the canonical one is a number.
  JS::SetReservedSlot(obj, c, JS::CanonicalizedDoubleValue(value));
}

// `this` of an accessor when it is a Vector; null with a TypeError pending
// otherwise (a prototype, an object inheriting from one, a primitive).
[[nodiscard]] JSObject* vectorThis(JSContext* cx, const JS::CallArgs& args, Component c) {
  if (args.thisv().isObject() && JS::GetClass(&args.thisv().toObject()) == &vectorClass) {
    return &args.thisv().toObject();
  }
  JS_ReportErrorNumberASCII(cx, js::GetErrorMessage, nullptr, JSMSG_INCOMPATIBLE_PROTO,
                            vectorClass.name, kComponentNames[c],
                            args.thisv().isObject() ? "object" : "value");
  return nullptr;
}

template <Component C>
bool getComponent(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JSObject* v = vectorThis(cx, args, C);
  if (!v) return false;
  args.rval().set(componentValue(v, C));
  return true;
}

template <Component C>
bool setComponent(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject v(cx, vectorThis(cx, args, C));
  if (!v) return false;
  double value;
  if (!JS::ToNumber(cx, args.get(0), &value)) return false;
  setComponentSlot(v, C, value);
  args.rval().setUndefined();
  return true;
}

// The compiled-code entry points. The engine calls them only after it has
// checked that `obj` is a Vector (instanceClassMatchesProto below), so they
// skip the check; nothing in them can throw a C++ exception. The third
// argument is the engine's guess at a private pointer, which Vector has none of.
template <Component C>
bool getComponentJit(JSContext*, JS::HandleObject obj, void*, JSJitGetterCallArgs args) {
  args.rval().set(componentValue(obj, C));
  return true;
}

template <Component C>
bool setComponentJit(JSContext* cx, JS::HandleObject obj, void*, JSJitSetterCallArgs args) {
  double value;
  if (!JS::ToNumber(cx, args[0], &value)) return false;
  setComponentSlot(obj, C, value);
  return true;
}

// Which prototype chain a JIT-described accessor belongs to; Vector is the
// only class that describes its accessors to the JIT.
constexpr uint16_t kVectorProtoID = 1;

// A getter is a plain read of a fixed slot: compiled code loads the double
// itself, with no call. Only Vector's setters write the slots (AliasDOMSets
// lets the load move past everything else).
template <Component C>
constexpr JSJitInfo getterInfo = {
    {.getter = getComponentJit<C>},
    {kVectorProtoID},
    {0},
    JSJitInfo::Getter,
    JSJitInfo::AliasDOMSets,
    JSVAL_TYPE_DOUBLE,
    true,   // isInfallible
    true,   // isMovable
    true,   // isEliminatable
    true,   // isAlwaysInSlot
    false,  // isLazilyCachedInSlot
    false,  // isTypedMethod
    C,      // slotIndex
};

// A setter converts its value, which may run script: it aliases everything.
template <Component C>
constexpr JSJitInfo setterInfo = {
    {.setter = setComponentJit<C>},
    {kVectorProtoID},
    {0},
    JSJitInfo::Setter,
    JSJitInfo::AliasEverything,
    JSVAL_TYPE_UNDEFINED,
    false,  // isInfallible
    false,  // isMovable
    false,  // isEliminatable
    false,  // isAlwaysInSlot
    false,  // isLazilyCachedInSlot
    false,  // isTypedMethod
    0,      // slotIndex
};

template <Component C>
constexpr JSPropertySpec componentProperty = JSPropertySpec::nativeAccessors(
    kComponentNames[C], JSPROP_ENUMERATE, guardNative<getComponent<C>>, &getterInfo<C>,
    guardNative<setComponent<C>>, &setterInfo<C>);

const JSPropertySpec vectorProperties[] = {
    componentProperty<kX>,
    componentProperty<kY>,
    JS_STRING_SYM_PS(toStringTag, "Vector", JSPROP_READONLY),
    JS_PS_END,
};

// A new Vector object with the given prototype, its components set; null with
// an exception pending when the engine cannot make it.
JSObject* newVectorObject(JSContext* cx, JS::HandleObject prototype, double x, double y) {
  JSObject* obj = JS_NewObjectWithGivenProto(cx, &vectorClass, prototype);
  if (obj) {
    setComponentSlot(obj, kX, x);
    setComponentSlot(obj, kY, y);
  }
  return obj;
}

// The components from the constructor's arguments; (0, 0) when a conversion
// throws (the vector is still made). False when a conversion stopped the run
// without an exception (a nested wrong-count construction, a terminated
// script): that stop must reach the engine, not be taken for a throw.
[[nodiscard]] bool convertComponents(JSContext* cx, const JS::CallArgs& args, double* x,
                                     double* y) {
  if (JS::ToNumber(cx, args[0], x) && JS::ToNumber(cx, args[1], y)) return true;
  if (!JS_IsExceptionPending(cx)) return false;
  JS_ClearPendingException(cx);
  *x = *y = 0;
  return true;
}

bool constructVector(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!argumentCountIs(cx, args, 2)) return silentStop();
  double x, y;
  if (args.isConstructing() && &args.newTarget().toObject() == &args.callee()) {
    // new Vector(...) itself. Vector.prototype can be neither replaced nor
    // redefined, so the one kept since start-up is the one to use, and no
    // conversion can see the object before it exists: convert first, then
    // make the object with its final components.
    if (!convertComponents(cx, args, &x, &y)) return false;
    JS::RootedObject prototype(cx, classPrototype(cx, kVectorPrototypeSlot));
    JSObject* obj = newVectorObject(cx, prototype, x, y);
    if (!obj) return false;
    args.rval().setObject(*obj);
    return true;
  }
  // A subclass or Reflect.construct (whose prototype lookup may run script,
  // so it comes first), or a call without new, refused here.
  JS::RootedObject obj(cx, newObjectForConstructor(cx, &vectorClass, args));
  if (!obj) return false;
  setComponentSlot(obj, kX, 0);
  setComponentSlot(obj, kY, 0);
  if (!convertComponents(cx, args, &x, &y)) return false;
  setComponentSlot(obj, kX, x);
  setComponentSlot(obj, kY, y);
  args.rval().setObject(*obj);
  return true;
}

// Vector.prototype is of a class of its own, with the same name but no
// components, so nothing that checks for a Vector mistakes it for one.
const JSClass vectorPrototypeClass = {"Vector", 0, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// Marked as a DOM class: that is what lets the JIT use the accessors'
// JSJitInfo. Nothing else in the engine treats such a class differently.
const JSClass vectorClass = {
    "Vector", JSCLASS_IS_DOMJSCLASS | JSCLASS_HAS_RESERVED_SLOTS(kComponentCount),
    nullptr,  nullptr,
    nullptr,  nullptr,
};

namespace {

bool isVectorInstanceClass(const JSClass* cls, uint32_t protoID, uint32_t) {
  return cls == &vectorClass && protoID == kVectorProtoID;
}

const js::DOMCallbacks vectorDOMCallbacks = {isVectorInstanceClass};

}  // namespace

JSObject* initVectorClass(JSContext* cx, JS::HandleObject global) {
  js::SetDOMCallbacks(cx, &vectorDOMCallbacks);
  // The constructor makes its objects of vectorClass itself.
  JSObject* prototype =
      JS_InitClass(cx, global, nullptr, &vectorPrototypeClass, guardNative<constructVector>, 2,
                   vectorProperties, nullptr, nullptr, nullptr);
  if (prototype) setClassPrototype(cx, kVectorPrototypeSlot, prototype);
  return prototype;
}

JSObject* makeVector(JSContext* cx, double x, double y) {
  JS::RootedObject prototype(cx, classPrototype(cx, kVectorPrototypeSlot));
  if (!prototype) {
    JS_ReportErrorASCII(cx, "class %s is not registered", vectorClass.name);
    return nullptr;
  }
  return newVectorObject(cx, prototype, x, y);
}

void readVector(JSContext*, JSObject* obj, double* x, double* y) {
  *x = component(obj, kX);
  *y = component(obj, kY);
}

bool isVector(JSObject* obj) {
  // Every object of the class holds two numbers from the moment it is made.
  return obj && JS::GetClass(obj) == &vectorClass;
}
