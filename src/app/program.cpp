// Start-up order matters: the objects and classes exist before librobot.js
// runs, and every script shares the one global object.
#include "app/program.h"

#include <cstdio>
#include <cstring>

#include "classes/vector.h"
#include "graphics/graphics_object.h"
#include "host/encoded_script.h"
#include "host/engine.h"
#include "host/global_object.h"
#include "host/run_context.h"
#include "host/script_runner.h"
#include "robot/match_client.h"
#include "robot/robot_object.h"
#include "robot/sensed_classes.h"

namespace {

void printUsage(const char* program) {
  std::printf("Usage: %s [libscript.js, ...] robot.js\n", program);
  std::printf("       %s encode script.js\n", program);
}

void printHelp(const char* program) {
  printUsage(program);
  std::printf(
      "\n"
      "Runs librobot.js, then each script in order on one global object; the last one is\n"
      "the robot, and its timers run until a script calls quit() or the robot link fails.\n"
      "librobot.js is read from the working directory (a match run by `arena --match`\n"
      "puts one there for each client). `encode` writes script.js in encoded form.\n"
      "\n"
      "Exit status: 1 when the run cannot start (no script named, the engine cannot\n"
      "start, librobot.js missing or failing, encode without a readable file); 0\n"
      "otherwise, whatever the scripts did (their errors are printed).\n"
      "\n"
      "  -h, --help   this text\n"
      "  --version    the client's version\n");
}

int runEncodeMode(int argc, char** argv) {
  if (argc < 3) {
    printUsage(argv[0]);
    return 1;
  }
  return encodeScript(argv[2]) ? 0 : 1;
}

// Sets up the script environment and runs every file; returns the exit status.
int runScripts(Engine_t& engine, RunContext_t& run, int argc, char** argv) {
  JSContext* cx = engine.context();
  // Date.now counts from the global's making.
  run.clock->start();
  JS::RootedObject global(cx, createGlobalObject(cx));
  if (!global) return 1;
  engine.adoptGlobal(global);
  attachRunContext(cx, &run);
  if (!seedMatchRandom(cx, global, run.match)) return 1;
  // An object or class that cannot be made has printed why (or leaves its
  // scripts failing); start-up goes on without it.
  static_cast<void>(defineRobotObject(cx, global));
  static_cast<void>(defineGraphicsObject(cx, global));
  static_cast<void>(initVectorClass(cx, global));
  static_cast<void>(initSensedRobotClass(cx, global));
  static_cast<void>(initSensedMunitionClass(cx, global));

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
  // "-h" is no sensible script name: it asks for help, like --help.
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    printHelp(argv[0]);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("robot %s\n", ROBOT_VERSION);
    return 0;
  }

  Engine_t engine;
  if (!engine.start()) return 1;
  // The run's links, flags and caches; made after the engine, so they go
  // before it, and their sockets close when the run is over.
  RunContext_t run;
  setUpMatchClient(run);
  int status = runScripts(engine, run, argc, argv);
  // Roots held from C++ go before the context does.
  run.releaseRoots();
  return status;
}
