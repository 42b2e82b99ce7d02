// The engine calls queue() in the middle of a collection: it only records the
// registry's cleanup function, which allocates no engine memory.
#include "host/finalization_cleanup.h"

#include <js/CallAndConstruct.h>

#include "host/error_reporter.h"

FinalizationCleanup_t::FinalizationCleanup_t(JSContext* cx) : cleanups_(cx) {}

void FinalizationCleanup_t::install(JSContext* cx) {
  JS::SetHostCleanupFinalizationRegistryCallback(cx, queue, this);
}

void FinalizationCleanup_t::uninstall(JSContext* cx) {
  JS::SetHostCleanupFinalizationRegistryCallback(cx, nullptr, nullptr);
  cleanups_.reset();
}

void FinalizationCleanup_t::queue(JSFunction* doCleanup, JSObject*, void* data) {
  // Without memory for the entry the registry's callbacks do not run this
  // time; the engine gives this hook no way to fail.
  (void)static_cast<FinalizationCleanup_t*>(data)->cleanups_.get().append(doCleanup);
}

void FinalizationCleanup_t::runOne(JSContext* cx) {
  if (cleanups_.get().empty()) return;
  JS::RootedObject cleanup(cx, JS_GetFunctionObject(cleanups_.get()[0]));
  cleanups_.get().erase(cleanups_.get().begin());
  JS::ExposeObjectToActiveJS(cleanup);
  JSAutoRealm realm(cx, cleanup);
  JS::RootedValue function(cx, JS::ObjectValue(*cleanup));
  JS::RootedValue result(cx);
  if (!JS::Call(cx, JS::UndefinedHandleValue, function, JS::HandleValueArray::empty(), &result)) {
    reportPendingException(cx);
  }
}
