// The run context rides in a reserved slot of the global object, so that it
// belongs to the global the natives run in and nothing else is process-wide.
#include "host/run_context.h"

#include <js/Object.h>

#include "foundation/global_slots.h"

void attachRunContext(JSContext* cx, RunContext_t* run) {
  JS::SetReservedSlot(JS::CurrentGlobalOrNull(cx), kRunContextSlot, JS::PrivateValue(run));
}

RunContext_t& runContext(JSContext* cx) {
  return *JS::GetMaybePtrFromReservedSlot<RunContext_t>(JS::CurrentGlobalOrNull(cx),
                                                        kRunContextSlot);
}
