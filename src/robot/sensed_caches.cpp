// One script object per sensed id for the whole run: a later report of a known
// id rewrites that object's record in place, so scripts may keep the objects
// and compare them by identity. Each cached object is rooted from the moment
// it enters its cache, which also keeps it alive until the array holds it.
#include "robot/sensed_caches.h"

#include <js/Array.h>
#include <js/PropertyAndElement.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/link_failure.h"
#include "host/run_context.h"
#include "robot/robot_run_state.h"
#include "robot/sensed_classes.h"

namespace {

// The cached object for the record's id, rewritten from the record, or a new
// one that enters the cache; null when the engine cannot make it, in which
// case the next report of the id tries again.
template <typename Record>
JSObject* cachedObjectFor(JSContext* cx, SensedCache& cache, const Record& record) {
  std::unique_ptr<JS::PersistentRooted<JSObject*>>& entry = cache[record.id];
  if (entry) {
    rewriteSensedObject(cx, *entry, record);
    return *entry;
  }
  JSObject* obj = newSensedObject(cx, record);
  if (!obj) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  entry = std::make_unique<JS::PersistentRooted<JSObject*>>(cx, obj);
  return obj;
}

template <typename Record>
JSObject* sensedArray(JSContext* cx, SensedCache& cache, const std::vector<Record>& records) {
  JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
  if (!array) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  JS::RootedValue element(cx);
  for (size_t i = 0; i < records.size(); ++i) {
    element.setObjectOrNull(cachedObjectFor(cx, cache, records[i]));
    if (!JS_DefineElement(cx, array, static_cast<uint32_t>(i), element, JSPROP_ENUMERATE)) {
      JS_ClearPendingException(cx);
      return nullptr;
    }
  }
  return array;
}

}  // namespace

bool getSensedRobots(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::vector<SensedRobot_t> records;
  RunContext_t& run = runContext(cx);
  underLinkFailureRule(run.flags, [&] { records = run.controller.getSensedRobots(); });
  args.rval().setObjectOrNull(sensedArray(cx, robotRunState(run).sensedRobots, records));
  return true;
}

bool getSensedMunitions(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::vector<SensedMunition_t> records;
  RunContext_t& run = runContext(cx);
  underLinkFailureRule(run.flags, [&] { records = run.controller.getSensedMunitions(); });
  args.rval().setObjectOrNull(sensedArray(cx, robotRunState(run).sensedMunitions, records));
  return true;
}

// The killer is only looked up: its object is the one an earlier
// sensedRobots read made for that id, with that read's data.
bool getKiller(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  int32_t id = 0;
  std::string first, second;
  RunContext_t& run = runContext(cx);
  underLinkFailureRule(run.flags, [&] { run.controller.getKiller(id, first, second); });
  std::unique_ptr<JS::PersistentRooted<JSObject*>>& entry = robotRunState(run).sensedRobots[id];
  args.rval().setObjectOrNull(entry ? entry->get() : nullptr);
  return true;
}
