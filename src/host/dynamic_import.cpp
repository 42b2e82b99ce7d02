// The engine's dynamic-import hook, answering every request with a rejection.
#include "host/dynamic_import.h"

#include <js/Modules.h>
#include <js/Promise.h>

#include <string>

#include "foundation/conversions.h"

namespace {

bool rejectImport(JSContext* cx, JS::HandleValue referencingPrivate, JS::HandleObject moduleRequest,
                  JS::HandleObject promise) {
  JS::RootedString specifier(cx, JS::GetModuleRequestSpecifier(cx, moduleRequest));
  std::string name;
  if (!specifier || !stringToBytes(cx, specifier, &name)) return false;
  JS_ReportErrorUTF8(cx,
                     "import('%s'): modules are not supported; name every script file on "
                     "the command line instead",
                     name.c_str());
  // The import ends as if loading the module had failed with this error: its
  // "evaluation" is a promise rejected with it, whose reason the engine
  // passes on to the script's promise.
  JS::RootedValue error(cx);
  if (!JS_GetPendingException(cx, &error)) return false;
  JS_ClearPendingException(cx);
  JS::RootedObject evaluation(cx, JS::CallOriginalPromiseReject(cx, error));
  if (!evaluation) return false;
  return JS::FinishDynamicModuleImport(cx, evaluation, referencingPrivate, moduleRequest, promise);
}

}  // namespace

void refuseDynamicImports(JSContext* cx) {
  JS::SetModuleDynamicImportHook(JS_GetRuntime(cx), rejectImport);
}
