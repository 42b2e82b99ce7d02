// The run context rides in the private field of the global's realm, so that
// it belongs to the global the natives run in and nothing else is
// process-wide; finding it is two loads, with no barrier on the global.
#include "host/run_context.h"

#include <js/Realm.h>

void attachRunContext(JSContext* cx, RunContext_t* run) {
  JS::SetRealmPrivate(js::GetContextRealm(cx), run);
}

RunContext_t* runContextIfAttached(JSContext* cx) {
  JS::Realm* realm = js::GetContextRealm(cx);
  return realm ? static_cast<RunContext_t*>(JS::GetRealmPrivate(realm)) : nullptr;
}

RunContext_t& runContext(JSContext* cx) {
  return *static_cast<RunContext_t*>(JS::GetRealmPrivate(js::GetContextRealm(cx)));
}
