// Start-up order matters: the objects and classes exist before librobot.js
// runs, and every script shares the one global object.
#include "app/program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "classes/vector.h"
#include "foundation/diagnostics.h"
#include "graphics/graphics_object.h"
#include "host/encoded_script.h"
#include "host/engine.h"
#include "host/global_object.h"
#include "host/run_context.h"
#include "host/script_runner.h"
#include "link/match_commands.h"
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
      "Options, before the first script (robot [options] [libscript.js, ...] robot.js):\n"
      "  --host H            connect to H when a script leaves the host out (default:\n"
      "                      localhost), and define ARENA_HOST for connectToArena()\n"
      "  --robot-port N      the same for the robot port (default 9386, ARENA_ROBOT_PORT)\n"
      "  --graphics-port N   the same for the graphics port (default 9387,\n"
      "                      ARENA_GRAPHICS_PORT); `arena` prints the line to use\n"
      "  --diagnose          say what is otherwise silent: a call with the wrong number of\n"
      "                      arguments (file:line, what it takes; it still stops) and a\n"
      "                      property set on robot or graphics that they do not have (once\n"
      "                      per name); on for the clients that `arena --match` starts\n"
      "  -h, --help          this text\n"
      "  --version           the client's version\n");
}

// The options before the first script. Without them the client runs as
// before: every argument is a script.
struct ClientOptions {
  std::optional<std::string> host;
  std::optional<int32_t> robotPort;
  std::optional<int32_t> graphicsPort;
  bool diagnose = false;
  int firstScript = 1;
};

// A port from 1 to 65535, written in decimal; nullopt otherwise.
std::optional<int32_t> parsePort(const char* text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 65535) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Reads the options; false after printing what is wrong.
bool readOptions(int argc, char** argv, ClientOptions& options) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--diagnose") {
      options.diagnose = true;
      continue;
    }
    if (word != "--host" && word != "--robot-port" && word != "--graphics-port") break;
    if (i + 1 >= argc) {
      std::printf("%s needs a value: %s\n", word.c_str(),
                  word == "--host" ? "a host name or address" : "a port number");
      return false;
    }
    const char* value = argv[++i];
    if (word == "--host") {
      options.host = value;
      continue;
    }
    std::optional<int32_t> port = parsePort(value);
    if (!port) {
      std::printf("%s takes a port number from 1 to 65535, not '%s'\n", word.c_str(), value);
      return false;
    }
    (word == "--robot-port" ? options.robotPort : options.graphicsPort) = port;
  }
  options.firstScript = i;
  // The match runner turns the mode on for the clients it starts.
  const char* diagnose = std::getenv(match_commands::kDiagnoseVariable);
  if (diagnose && std::strcmp(diagnose, "1") == 0) options.diagnose = true;
  return true;
}

// The address options as the run's connect defaults and as the globals that
// the arena's prelude defines, so that connectToArena() uses and names them.
bool applyAddressOptions(JSContext* cx, JS::HandleObject global, const ClientOptions& options,
                         RunContext_t& run) {
  if (options.host) {
    run.connectDefaults.host = *options.host;
    JS::RootedString host(cx, JS_NewStringCopyZ(cx, options.host->c_str()));
    if (!host || !JS_DefineProperty(cx, global, "ARENA_HOST", host, JSPROP_ENUMERATE)) return false;
  }
  if (options.robotPort) {
    run.connectDefaults.robotPort = *options.robotPort;
    if (!JS_DefineProperty(cx, global, "ARENA_ROBOT_PORT", *options.robotPort, JSPROP_ENUMERATE)) {
      return false;
    }
  }
  if (options.graphicsPort) {
    run.connectDefaults.graphicsPort = *options.graphicsPort;
    if (!JS_DefineProperty(cx, global, "ARENA_GRAPHICS_PORT", *options.graphicsPort,
                           JSPROP_ENUMERATE)) {
      return false;
    }
  }
  return true;
}

int runEncodeMode(int argc, char** argv) {
  if (argc < 3) {
    printUsage(argv[0]);
    return 1;
  }
  return encodeScript(argv[2]) ? 0 : 1;
}

// Sets up the script environment and runs every file; returns the exit status.
int runScripts(Engine_t& engine, RunContext_t& run, const ClientOptions& options, int argc,
               char** argv) {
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
  JS::RootedObject robot(cx, defineRobotObject(cx, global));
  JS::RootedObject graphics(cx, defineGraphicsObject(cx, global));
  static_cast<void>(initVectorClass(cx, global));
  static_cast<void>(initSensedRobotClass(cx, global));
  static_cast<void>(initSensedMunitionClass(cx, global));
  if (!applyAddressOptions(cx, global, options, run)) {
    std::printf("Failed to define the arena's address on the global object\n");
    return 1;
  }
  // After the objects are made, so that only what scripts add is checked.
  if (options.diagnose) enableDiagnostics(cx, &run.diagnostics, {robot, graphics});

  if (!loadLibraryScript(cx)) return 1;
  for (int i = options.firstScript; i < argc; ++i) runScriptFile(cx, argv[i], i == argc - 1);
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

  ClientOptions options;
  if (!readOptions(argc, argv, options)) return 1;
  if (options.firstScript >= argc) {
    std::printf("No robot script specified.\n");
    printUsage(argv[0]);
    return 1;
  }

  Engine_t engine;
  if (!engine.start()) return 1;
  // The run's links, flags and caches; made after the engine, so they go
  // before it, and their sockets close when the run is over.
  RunContext_t run;
  setUpMatchClient(run);
  int status = runScripts(engine, run, options, argc, argv);
  // Roots held from C++ go before the context does.
  run.releaseRoots();
  return status;
}
