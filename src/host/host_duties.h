// What the engine expects of its embedder beyond running scripts: a promise
// job queue, rejection tracking, FinalizationRegistry cleanup and an answer to
// import(). The engine owns one HostDuties_t for the context's life; the
// script runner and the timers reach it through runJobCheckpoint.
#pragma once

#include <jsapi.h>

#include "host/finalization_cleanup.h"
#include "host/job_queue.h"
#include "host/promise_rejections.h"

class HostDuties_t {
 public:
  explicit HostDuties_t(JSContext* cx);
  HostDuties_t(const HostDuties_t&) = delete;
  HostDuties_t& operator=(const HostDuties_t&) = delete;
  ~HostDuties_t();

  // Hands every hook to the engine; the checkpoint works from here on.
  void install();
  // Takes the hooks back and drops what waits; before the context goes.
  void uninstall();

  void checkpoint();

 private:
  void drainJobs();

  JSContext* cx_;
  JobQueue_t jobs_;
  PromiseRejections_t rejections_;
  FinalizationCleanup_t cleanup_;
  bool installed_ = false;
};

// The checkpoint that follows each top-level script file and each timer
// callback, as on a web page: every promise job runs (jobs queued by jobs
// too), then the rejections still without a handler are reported and the
// objects that WeakRefs kept for this turn are let go; then each
// FinalizationRegistry due for cleanup runs its callbacks, each followed by
// the same drain. Nothing happens before the engine's duties are installed.
void runJobCheckpoint(JSContext* cx);
