// A rejection handled later in the same checkpoint (a then() attached by a
// job that runs after the rejection) is taken off the list before the report,
// so only what no code will ever see is printed.
#include "host/promise_rejections.h"

#include <js/ErrorReport.h>
#include <js/Exception.h>

#include <string>
#include <utility>

#include "foundation/conversions.h"
#include "host/error_reporter.h"

namespace {

constexpr const char* kPrefix = "unhandled rejection: ";

// The reason as text: an error gives its report ("Error: boom") and its own
// place; any other value its string form, placed where the promise was
// rejected.
void reportRejection(JSContext* cx, JS::HandleObject promise) {
  JS::RootedValue reason(cx, JS::GetPromiseResult(promise));
  JS::RootedObject site(cx, JS::GetPromiseResolutionSite(promise));
  JS::ExceptionStack exception(cx, reason, site);
  JS::ErrorReportBuilder builder(cx);
  if (!builder.init(cx, exception, JS::ErrorReportBuilder::WithSideEffects)) {
    JS_ClearPendingException(cx);
    reportError(nullptr, 0, "unhandled rejection (no details)");
    return;
  }
  JSErrorReport* report = builder.report();
  std::string message = kPrefix;
  JS::RootedObject reasonObject(cx, reason.isObject() ? &reason.toObject() : nullptr);
  const bool isError = reasonObject && JS_ErrorFromException(cx, reasonObject);
  std::string text;
  if (!isError && valueToBytes(cx, reason, &text)) {
    message += text;
  } else {
    JS_ClearPendingException(cx);
    message += builder.toStringResult().c_str();
  }
  reportError(report ? report->filename : nullptr, report ? report->lineno : 0, message.c_str());
}

}  // namespace

PromiseRejections_t::PromiseRejections_t(JSContext* cx) : unhandled_(cx) {}

void PromiseRejections_t::install(JSContext* cx) {
  JS::SetPromiseRejectionTrackerCallback(cx, track, this);
}

void PromiseRejections_t::uninstall(JSContext* cx) {
  JS::SetPromiseRejectionTrackerCallback(cx, nullptr, nullptr);
  unhandled_.reset();
}

void PromiseRejections_t::track(JSContext*, bool, JS::HandleObject promise,
                                JS::PromiseRejectionHandlingState state, void* data) {
  PromiseList& list = static_cast<PromiseRejections_t*>(data)->unhandled_.get();
  if (state == JS::PromiseRejectionHandlingState::Unhandled) {
    // Without memory for the entry the rejection goes unreported; the engine
    // gives this hook no way to fail.
    (void)list.append(promise);
    return;
  }
  // From the newest: a promise is most often handled soon after its rejection.
  for (size_t i = list.length(); i-- > 0;) {
    if (list[i] == promise) {
      list.erase(list.begin() + i);
      return;
    }
  }
}

void PromiseRejections_t::reportUnhandled(JSContext* cx) {
  if (unhandled_.get().empty()) return;
  // Reporting converts reasons to text, which may run script that rejects
  // more promises: those wait for the next checkpoint.
  JS::Rooted<PromiseList> promises(cx, std::move(unhandled_.get()));
  unhandled_.get().clear();
  JS::RootedObject promise(cx);
  for (JSObject* each : promises.get()) {
    promise = each;
    reportRejection(cx, promise);
  }
}
