// FinalizationRegistry cleanup. A collection that finds a registered object
// dead tells the embedder that its registry has callbacks to run; they may
// not run during the collection, so the registry's cleanup waits here and
// runs at the next checkpoint, one registry at a time.
#pragma once

#include <js/GCAPI.h>
#include <js/GCVector.h>
#include <jsapi.h>

class FinalizationCleanup_t {
 public:
  explicit FinalizationCleanup_t(JSContext* cx);

  void install(JSContext* cx);
  void uninstall(JSContext* cx);

  bool pending() const { return !cleanups_.get().empty(); }
  // Runs the cleanup of the registry queued first; a callback that throws
  // is reported like an uncaught error.
  void runOne(JSContext* cx);

 private:
  using FunctionList = JS::GCVector<JSFunction*, 0, js::SystemAllocPolicy>;

  static void queue(JSFunction* doCleanup, JSObject* incumbentGlobal, void* data);

  JS::PersistentRooted<FunctionList> cleanups_;
};
