// The one installed HostDuties_t is found through a plain pointer that lives
// exactly as long as the installation.
#include "host/host_duties.h"

#include <js/GCAPI.h>

#include "host/dynamic_import.h"

namespace {

// Connects the promise jobs, rejection tracking and registry cleanup to one context and runs them
// in a fixed order at each checkpoint. install sets this pointer and uninstall clears it, so
// runJobCheckpoint does nothing outside that span. Uninstalling must happen while the context
// still exists.
HostDuties_t* installedDuties = nullptr;

}  // namespace

HostDuties_t::HostDuties_t(JSContext* cx) : cx_(cx), jobs_(cx), rejections_(cx), cleanup_(cx) {}

HostDuties_t::~HostDuties_t() {
  uninstall();
}

void HostDuties_t::install() {
  JS::SetJobQueue(cx_, &jobs_);
  rejections_.install(cx_);
  cleanup_.install(cx_);
  refuseDynamicImports(cx_);
  installedDuties = this;
  installed_ = true;
}

void HostDuties_t::uninstall() {
  // The destructor calls this again after an explicit uninstall, when the context may already be
  // destroyed; the flag keeps cx_ from being used then.
  if (!installed_) return;
  installed_ = false;
  installedDuties = nullptr;
  cleanup_.uninstall(cx_);
  rejections_.uninstall(cx_);
  jobs_.release();
}

void HostDuties_t::drainJobs() {
  jobs_.runJobs(cx_);
  rejections_.reportUnhandled(cx_);
  JS::ClearKeptObjects(cx_);
}

void HostDuties_t::checkpoint() {
  drainJobs();
  // The condition is tested afresh after each drain, so a registry queued meanwhile is also served
  // in this checkpoint.
  while (cleanup_.pending()) {
    cleanup_.runOne(cx_);
    drainJobs();
  }
}

void runJobCheckpoint(JSContext*) {
  if (installedDuties) installedDuties->checkpoint();
}
