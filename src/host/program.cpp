// Start-up order matters: the objects and classes exist before librobot.js
// runs, and every script shares the one global object.
#include "host/program.h"

#include <cstdio>
#include <cstring>

#include "classes/vector.h"
#include "graphics/graphics_object.h"
#include "host/encoded_script.h"
#include "host/engine.h"
#include "host/global_object.h"
#include "host/script_runner.h"
#include "host/timers.h"
#include "robot/match_client.h"
#include "robot/robot_object.h"
#include "robot/sensed_caches.h"
#include "robot/sensed_classes.h"

namespace {

void printUsage(const char* program) {
  std::printf("Usage: %s [libscript.js, ...] robot.js\n", program);
  std::printf("       %s encode script.js\n", program);
}

int runEncodeMode(int argc, char** argv) {
  if (argc < 3) {
    printUsage(argv[0]);
    return 1;
  }
  return encodeScript(argv[2]) ? 0 : 1;
}

// Sets up the script environment and runs every file; returns the exit status.
int runScripts(Engine_t& engine, int argc, char** argv) {
  JSContext* cx = engine.context();
  JS::RootedObject global(cx, createGlobalObject(cx));
  if (!global) return 1;
  if (!seedMatchRandom(cx, global)) return 1;
  engine.adoptGlobal(global);
  defineRobotObject(cx, global);
  defineGraphicsObject(cx, global);

  // A class that cannot be registered leaves its scripts failing; start-up goes on.
  initVectorClass(cx, global);
  initSensedRobotClass(cx, global);
  initSensedMunitionClass(cx, global);

  if (!loadLibraryScript(cx)) return 1;
  for (int i = 1; i < argc; ++i) runScriptFile(cx, argv[i], i == argc - 1);
  return 0;
}

}  // namespace

int runProgram(int argc, char** argv) {
  // Line-buffered, so a robot's output shows at once when piped into a log.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  if (argc < 2) {
    std::printf("No robot script specified.\nUsage: %s [libscript.js, ...] robot.js\n", argv[0]);
    return 1;
  }
  if (std::strcmp(argv[1], "encode") == 0) return runEncodeMode(argc, argv);
  if (std::strcmp(argv[1], "--help") == 0) {
    printUsage(argv[0]);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("robot %s\n", ROBOT_VERSION);
    return 0;
  }

  setUpMatchClient();
  Engine_t engine;
  if (!engine.start()) return 1;
  int status = runScripts(engine, argc, argv);
  // Roots held from C++ go before the context does.
  releaseAllTimers();
  releaseSensedCaches();
  return status;
}
