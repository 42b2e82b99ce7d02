// The engine's promise job queue. The engine hands every promise reaction
// (then-callbacks, the steps of async functions) to the embedder as a job;
// they wait here until the event loop's checkpoint drains them, in the order
// they were queued.
#pragma once

#include <js/GCVector.h>
#include <js/Promise.h>
#include <jsapi.h>

class JobQueue_t final : public JS::JobQueue {
 public:
  explicit JobQueue_t(JSContext* cx);

  JSObject* getIncumbentGlobal(JSContext* cx) override;
  bool enqueuePromiseJob(JSContext* cx, JS::HandleObject promise, JS::HandleObject job,
                         JS::HandleObject allocationSite,
                         JS::HandleObject incumbentGlobal) override;
  // Runs jobs until none is left, jobs queued meanwhile included. A job
  // that fails is reported like an uncaught error and the next one runs.
  void runJobs(JSContext* cx) override;
  bool empty() const override;

  // Drops the jobs not yet run and their roots; the context is about to go.
  void release();

 private:
  using JobList = JS::GCVector<JSObject*, 0, js::SystemAllocPolicy>;
  class SavedQueue_t;

  js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext* cx) override;

  JS::PersistentRooted<JobList> jobs_;
  size_t next_ = 0;  // the first job not yet taken
  bool draining_ = false;
};
