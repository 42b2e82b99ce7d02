// Promises rejected with no handler. The engine tells the embedder when a
// promise is rejected without a handler and when one gets a handler later;
// the promises still without one at the end of a checkpoint are reported the
// way an uncaught error is, once each.
#pragma once

#include <js/GCVector.h>
#include <js/Promise.h>
#include <jsapi.h>

class PromiseRejections_t {
 public:
  explicit PromiseRejections_t(JSContext* cx);

  // Installs the engine's rejection tracker; uninstall() takes it away again.
  void install(JSContext* cx);
  void uninstall(JSContext* cx);

  // Prints "FILE:LINE: unhandled rejection: MESSAGE" for each promise that
  // is still rejected without a handler, and forgets them.
  void reportUnhandled(JSContext* cx);

 private:
  using PromiseList = JS::GCVector<JSObject*, 0, js::SystemAllocPolicy>;

  static void track(JSContext* cx, bool mutedErrors, JS::HandleObject promise,
                    JS::PromiseRejectionHandlingState state, void* data);

  JS::PersistentRooted<PromiseList> unhandled_;
};
