// Jobs are kept in one rooted list and taken from the front; the list is
// compacted now and then, so a long chain of reactions does not keep every
// finished job's slot.
#include "host/job_queue.h"

#include <js/CallAndConstruct.h>

#include <utility>

#include "host/error_reporter.h"

namespace {

constexpr size_t kCompactAfter = 1024;

}  // namespace

// Holds the jobs of an interrupted drain while the queue serves others, and
// puts them back when it goes.
class JobQueue_t::SavedQueue_t final : public JS::JobQueue::SavedJobQueue {
 public:
  SavedQueue_t(JSContext* cx, JobQueue_t& queue)
      : queue_(queue),
        jobs_(cx, std::move(queue.jobs_.get())),
        next_(queue.next_),
        draining_(queue.draining_) {
    queue.jobs_.get().clear();
    queue.next_ = 0;
    queue.draining_ = false;
  }
  ~SavedQueue_t() override {
    queue_.jobs_.get() = std::move(jobs_.get());
    queue_.next_ = next_;
    queue_.draining_ = draining_;
  }

 private:
  JobQueue_t& queue_;
  JS::Rooted<JobList> jobs_;
  size_t next_;
  bool draining_;
};

JobQueue_t::JobQueue_t(JSContext* cx) : jobs_(cx) {}

JSObject* JobQueue_t::getIncumbentGlobal(JSContext* cx) {
  // Every script shares the one global object.
  return JS::CurrentGlobalOrNull(cx);
}

bool JobQueue_t::enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job,
                                   JS::HandleObject, JS::HandleObject) {
  if (!jobs_.get().append(job)) {
    JS_ReportOutOfMemory(cx);
    return false;
  }
  return true;
}

void JobQueue_t::runJobs(JSContext* cx) {
  // A job cannot start a drain of its own; the running drain reaches the
  // jobs it queues.
  if (draining_) return;
  draining_ = true;
  JS::RootedObject job(cx);
  JS::RootedValue function(cx);
  JS::RootedValue result(cx);
  while (next_ < jobs_.get().length()) {
    job = jobs_.get()[next_++];
    if (next_ >= kCompactAfter) {
      jobs_.get().erase(jobs_.get().begin(), jobs_.get().begin() + next_);
      next_ = 0;
    }
    JSAutoRealm realm(cx, job);
    function.setObject(*job);
    if (!JS::Call(cx, JS::UndefinedHandleValue, function, JS::HandleValueArray::empty(), &result)) {
      // A native that stopped without an exception leaves nothing to report.
      reportPendingException(cx);
    }
  }
  jobs_.get().clear();
  next_ = 0;
  draining_ = false;
}

bool JobQueue_t::empty() const {
  return next_ >= jobs_.get().length();
}

void JobQueue_t::release() {
  jobs_.reset();
  next_ = 0;
}

js::UniquePtr<JS::JobQueue::SavedJobQueue> JobQueue_t::saveJobQueue(JSContext* cx) {
  auto saved = js::MakeUnique<SavedQueue_t>(cx, *this);
  if (!saved) JS_ReportOutOfMemory(cx);
  return saved;
}
