// Engine start-up and shutdown in one place. The native stack quota turns deep
// recursion into a script error ("too much recursion") instead of a crash.
#include "host/engine.h"

#include <js/Initialization.h>
#include <js/Warnings.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "host/engine_build_id.h"
#include "host/error_reporter.h"
#include "host/out_of_memory.h"
#include "host/self_hosted_stencil.h"

namespace {

constexpr uint32_t kHeapLimitBytes = 8 * 1024 * 1024;
constexpr size_t kPreferredStackQuota = 1024 * 1024;

size_t nativeStackQuota() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    return std::min<size_t>(kPreferredStackQuota, limit.rlim_cur / 2);
  }
  return kPreferredStackQuota;
}

}  // namespace

bool Engine_t::start() {
  if (!JS_Init()) {
    std::printf("Failed to create js runtime\n");
    return false;
  }
  initialized_ = true;
  // The engine takes the saved stencil back only when the build ids match,
  // and otherwise compiles its self-hosted code from source.
  JS::SetProcessBuildIdOp(engineBuildId);
  cx_ = JS_NewContext(kHeapLimitBytes);
  if (!cx_ || !JS::InitSelfHostedCode(cx_, embeddedSelfHostedStencil())) {
    std::printf("Failed to create js context\n");
    return false;
  }
  JS_SetNativeStackQuota(cx_, nativeStackQuota());
  JS::SetWarningReporter(cx_, reportWarning);
  watchOutOfMemory(cx_);
  duties_ = std::make_unique<HostDuties_t>(cx_);
  duties_->install();
  return true;
}

void Engine_t::adoptGlobal(JSObject* global) {
  global_ = new JS::PersistentRooted<JSObject*>(cx_, global);
}

Engine_t::~Engine_t() {
  if (global_) {
    JS::LeaveRealm(cx_, nullptr);
    delete global_;
  }
  if (duties_) duties_->uninstall();
  if (cx_) JS_DestroyContext(cx_);
  duties_.reset();
  if (initialized_) JS_ShutDown();
}
