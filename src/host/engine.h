// The one engine runtime and context of the process, and their teardown.
#pragma once

#include <jsapi.h>

#include <memory>

#include "host/host_duties.h"

class Engine_t {
 public:
  Engine_t() = default;
  Engine_t(const Engine_t&) = delete;
  Engine_t& operator=(const Engine_t&) = delete;
  ~Engine_t();

  // Starts the engine with the 8 MiB heap limit and installs the reporters
  // and the host duties (promise jobs, rejections, finalization, import()).
  // Prints the start-up failure and returns false when it cannot.
  [[nodiscard]] bool start();

  // Keeps the global object alive for the run and leaves its realm at shutdown.
  void adoptGlobal(JSObject* global);

  JSContext* context() const { return cx_; }

 private:
  bool initialized_ = false;
  JSContext* cx_ = nullptr;
  JS::PersistentRooted<JSObject*>* global_ = nullptr;
  // Outlives the context: the engine refers to its job queue until the end.
  std::unique_ptr<HostDuties_t> duties_;
};
