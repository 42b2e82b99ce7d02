// The viewer through real sockets on 127.0.0.1: which files it serves, what
// the stream sends, that nothing a page sends matters (but --control's
// requests, with it), the cap on pages, the origin check, dropping a stalled
// page, the last snapshot at the end, the recording (plain and compressed)
// and replay mode, and the stream deflated for a page that offers it. The viewer runs on its own
// event-loop thread; the test thread is the browser.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "arena/viewer/arena_viewer.h"
#include "arena/viewer/page_control.h"
#include "arena/viewer/replay_run.h"
#include "arena/viewer/shape_replica.h"
#include "arena/viewer/snapshot.h"
#include "arena/viewer/viewer_hub.h"
#include "arena/world/match_config.h"
#include "arena/world/world.h"

namespace {

// The viewer's options as a match starts it: at the match's snapshot rate.
ViewerOptions matchViewerOptions() {
  ViewerOptions options;
  options.snapshotRate = MatchConfig{}.snapshotRate;
  return options;
}

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A world with one robot on the field, so that snapshots have content.
WorldConfig quietWorld() {
  WorldConfig config;
  config.seed = 3;
  config.timeLimit = 0.0;
  return config;
}

class ViewerStreamTest : public ::testing::Test {
 protected:
  ViewerStreamTest() : world(quietWorld()) {
    const RobotId id = world.createRobot().value;
    world.setName(id, "Watcher");
    world.placeRobot(id, {400, 600}, 1.0);
    options.httpPort = 0;
    options.webRoot = std::string(SOURCE_DIR) + "/web";
  }

  ~ViewerStreamTest() override { stop(); }

  // Starts the viewer (of `world`, or of nothing in replay mode) on its own
  // event-loop thread.
  void start(bool replay = false) {
    viewer = std::make_unique<ArenaViewer>(io, replay ? nullptr : &world, options, "127.0.0.1");
    viewer->start();
    port = static_cast<uint16_t>(viewer->httpPort());
    work.emplace(net::make_work_guard(io));
    loop = std::thread([this] { io.run(); });
  }

  // Runs `fn` on the viewer's thread and waits for it.
  template <typename Fn>
  auto onLoop(Fn fn) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    net::post(io, [&task] { task(); });
    return result.get();
  }

  void stop() {
    if (!loop.joinable()) return;
    onLoop([this] { viewer->finish([this] { io.stop(); }, std::chrono::milliseconds(500)); });
    work.reset();
    loop.join();
    viewer.reset();
  }

  size_t viewers() {
    return onLoop([this] { return viewer->viewerCount(); });
  }

  // Waits up to `limit` for `condition`.
  template <typename Condition>
  bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
  }

  http::response<http::string_body> get(const std::string& target,
                                        http::verb method = http::verb::get,
                                        std::optional<std::string> host = std::nullopt,
                                        std::chrono::seconds limit = std::chrono::seconds(10)) {
    net::io_context client;
    beast::tcp_stream stream(client);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    stream.expires_after(limit);
    http::request<http::string_body> request(method, target, 11);
    if (!host) host = "127.0.0.1:" + std::to_string(port);
    if (!host->empty()) request.set(http::field::host, *host);
    request.keep_alive(false);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response;
  }

  struct Page {
    net::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};

    json next() {
      beast::flat_buffer buffer;
      beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
      ws.read(buffer);
      return json::parse(beast::buffers_to_string(buffer.data()));
    }

    // Reads one message without looking at it: a page that keeps up even in
    // a slow (sanitizer) build.
    void skip() {
      beast::flat_buffer buffer;
      beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
      ws.read(buffer);
    }
  };

  // A page that has opened the stream; throws when the handshake is refused.
  std::unique_ptr<Page> openPage(const std::string& origin = "", int receiveBuffer = 0,
                                 std::string host = "") {
    auto page = std::make_unique<Page>();
    auto& socket = beast::get_lowest_layer(page->ws).socket();
    socket.open(tcp::v4());
    if (receiveBuffer > 0) socket.set_option(net::socket_base::receive_buffer_size(receiveBuffer));
    beast::get_lowest_layer(page->ws).connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    beast::get_lowest_layer(page->ws).expires_after(std::chrono::seconds(10));
    page->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
      if (!origin.empty()) r.set(http::field::origin, origin);
    }));
    if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
    page->ws.handshake(host, "/stream");
    return page;
  }

  // Reads until a snapshot arrives.
  json nextSnapshot(Page& page) {
    for (;;) {
      json message = page.next();
      if (message["type"] == "snapshot") return message;
    }
  }

  World world;
  ViewerOptions options = matchViewerOptions();
  net::io_context io;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::unique_ptr<ArenaViewer> viewer;
  std::thread loop;
  uint16_t port = 0;
};

TEST_F(ViewerStreamTest, ServesThePageFilesAndNothingElse) {
  start();
  struct Case {
    http::verb method;
    const char* target;
    unsigned status;
    const char* contentType;  // prefix; empty: not checked
  };
  const std::vector<Case> cases = {
      {http::verb::get, "/", 200, "text/html"},
      {http::verb::get, "/?replay=x", 200, "text/html"},
      {http::verb::get, "/index.html", 200, "text/html"},
      {http::verb::get, "/viewer.js", 200, "text/javascript"},
      {http::verb::get, "/viewer.css", 200, "text/css"},
      {http::verb::get, "/recording.js", 200, "text/javascript"},
      {http::verb::get, "/stream_inflate.js", 200, "text/javascript"},
      {http::verb::get, "/history.js", 200, "text/javascript"},
      {http::verb::get, "/debug_panel.js", 200, "text/javascript"},
      {http::verb::get, "/stream_keeper.js", 200, "text/javascript"},
      {http::verb::get, "/history.js/", 404, ""},
      {http::verb::get, "/favicon.ico", 200, "image/svg+xml"},
      {http::verb::get, "/favicon.svg", 200, "image/svg+xml"},
      {http::verb::get, "/../CMakeLists.txt", 404, ""},
      {http::verb::get, "/%2e%2e/README.md", 404, ""},
      {http::verb::get, "//etc/passwd", 404, ""},
      {http::verb::get, "/replay.jsonl", 404, ""},  // only in replay mode
      {http::verb::get, "/stream", 404, ""},        // without an upgrade
      {http::verb::post, "/", 405, ""},
      {http::verb::put, "/viewer.js", 405, ""},
  };
  for (const Case& c : cases) {
    const auto response = get(c.target, c.method);
    EXPECT_EQ(response.result_int(), c.status) << c.target;
    if (*c.contentType) {
      EXPECT_EQ(std::string(response[http::field::content_type]).rfind(c.contentType, 0), 0u)
          << c.target;
      EXPECT_FALSE(response.body().empty()) << c.target;
    }
  }
}

TEST_F(ViewerStreamTest, StreamsAGreetingThenSnapshotsOfTheWorld) {
  start();
  auto page = openPage();
  const json hello = page->next();
  EXPECT_EQ(hello["type"], "hello");
  EXPECT_EQ(hello["mode"], "live");
  const json first = nextSnapshot(*page);
  const json second = nextSnapshot(*page);
  ASSERT_EQ(first["robots"].size(), 1u);
  EXPECT_EQ(first["robots"][0]["name"], "Watcher");
  EXPECT_EQ(first["robots"][0]["x"], 400.0);
  EXPECT_EQ(second["robots"], first["robots"]);
}

TEST_F(ViewerStreamTest, WhatAPageSendsIsIgnoredAndAnOversizedMessageDropsOnlyThatPage) {
  start();
  const std::string before = toJsonLine(buildSnapshot(world));
  auto chatty = openPage();
  auto quiet = openPage();
  for (const char* text : {R"({"command":"setThrottle","value":100})", "tick", "{}"}) {
    chatty->ws.write(net::buffer(std::string(text)));
  }
  chatty->ws.binary(true);
  chatty->ws.write(net::buffer(std::string(16, '\x01')));
  nextSnapshot(*chatty);
  nextSnapshot(*chatty);  // still streaming after what it sent

  // The arena may close the link before the whole message is out.
  beast::error_code ignored;
  chatty->ws.write(net::buffer(std::string(64 * 1024, 'x')), ignored);
  EXPECT_TRUE(eventually([&] { return viewers() == 1; }));
  nextSnapshot(*quiet);
  stop();
  EXPECT_EQ(toJsonLine(buildSnapshot(world)), before);
}

// With --control a local page's requests reach the match, and it is told the
// state after its greeting; without it the same requests go nowhere.
TEST_F(ViewerStreamTest, ControlRequestsReachTheMatchOnlyWithControl) {
  struct Case {
    bool control;
    size_t requestsSeen;
  };
  for (const Case& c : {Case{true, 2}, Case{false, 0}}) {
    SCOPED_TRACE(c.control ? "with --control" : "without --control");
    options.control = c.control;
    start();
    std::vector<ControlRequest> seen;
    onLoop([&] {
      viewer->acceptControl([&](const ControlRequest& request) {
        seen.push_back(request);
        viewer->setControlState(request.action == ControlRequest::Action::Pause, 2.0);
      });
      viewer->setControlState(false, 1.0);
      return 0;
    });
    auto page = openPage();
    EXPECT_EQ(page->next()["type"], "hello");
    if (c.control) {
      const json state = page->next();
      EXPECT_EQ(state["type"], "control");
      EXPECT_EQ(state["paused"], false);
      EXPECT_EQ(state["speed"], 1.0);
      EXPECT_EQ(state["tickRate"], world.config().tickRate);
    }
    for (const char* text : {R"({"type":"control","action":"pause"})",
                             R"({"type":"control","action":"step","ticks":0})",
                             R"({"command":"setThrottle","value":100})",
                             R"({"type":"control","action":"step","ticks":3})"}) {
      page->ws.write(net::buffer(std::string(text)));
    }
    if (c.control) {
      // The state after each accepted request, among the snapshots.
      json state;
      do state = page->next();
      while (state["type"] != "control");
      EXPECT_EQ(state["paused"], true);
    }
    nextSnapshot(*page);
    EXPECT_TRUE(eventually([&] { return onLoop([&] { return seen.size(); }) == c.requestsSeen; }));
    stop();
    ASSERT_EQ(seen.size(), c.requestsSeen);
    if (c.control) {
      EXPECT_EQ(seen[0].action, ControlRequest::Action::Pause);
      EXPECT_EQ(seen[1].action, ControlRequest::Action::Step);
      EXPECT_EQ(seen[1].ticks, 3);
    }
    io.restart();
  }
}

TEST_F(ViewerStreamTest, PagesBeyondTheCapAreRefused) {
  options.maxViewers = 2;
  start();
  auto first = openPage();
  auto second = openPage();
  EXPECT_THROW(openPage(), boost::system::system_error);
  first->ws.close(websocket::close_code::normal);
  EXPECT_TRUE(eventually([&] { return viewers() == 1; }));
  EXPECT_NO_THROW(openPage());
}

TEST_F(ViewerStreamTest, AStreamFromAnotherSitesPageIsRefused) {
  start();
  EXPECT_THROW(openPage("http://evil.example"), boost::system::system_error);
  EXPECT_THROW(openPage("http://127.0.0.1:1"), boost::system::system_error);
  auto own = openPage("http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(own->next()["type"], "hello");
}

TEST_F(ViewerStreamTest, AStalledPageIsDroppedWhileAReadingPageStays) {
  // Large snapshots (some 70 kB) fill a page's socket buffers quickly, yet
  // stay cheap enough for the event loop of a sanitizer build. Snapshots
  // carry only what changed, so a quarter of the shapes keep moving, as a
  // robot's drawing does.
  const GraphicsLinkId link = world.openGraphicsLink();
  auto draw = [&](ShapeId count, int offset) {
    for (ShapeId id = 1; id <= count; ++id) {
      Shape shape;
      shape.id = id;
      shape.x = (id + offset) % 1000;
      shape.y = id / 3;
      shape.radius = 5;
      world.drawShape(link, shape);
    }
  };
  draw(600, 0);
  options.stallSeconds = 2.0;
  start();
  std::atomic<bool> moving{true};
  std::thread mover([&] {
    for (int offset = 1; moving; ++offset) {
      onLoop([&] { draw(150, offset); });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto stalled = openPage("", 4096);
  auto reading = openPage();
  std::atomic<bool> done{false};
  std::atomic<bool> readerCut{false};
  std::atomic<int> readerMessages{0};
  std::thread reader([&] {
    try {
      while (!done) {
        reading->skip();
        ++readerMessages;
      }
    } catch (...) {
      readerCut = true;
    }
  });
  const bool dropped = eventually([&] { return viewers() <= 1; }, std::chrono::seconds(90));
  const int readBeforeDrop = readerMessages;
  EXPECT_TRUE(dropped) << "the stalled page is still streaming";
  EXPECT_TRUE(eventually([&] { return readerMessages > readBeforeDrop + 2; }))
      << "the reading page gets no more snapshots";
  done = true;
  moving = false;
  mover.join();
  EXPECT_FALSE(readerCut) << "the reading page was dropped too";
  EXPECT_EQ(viewers(), 1u);
  stop();
  reader.join();
}

TEST_F(ViewerStreamTest, OnceTheMatchIsOverThePictureStaysAsItEnded) {
  const RobotId second = world.createRobot().value;
  world.placeRobot(second, {700, 300}, 0.0);
  world.tick();
  start();
  auto page = openPage();
  nextSnapshot(*page);
  onLoop([&] {
    world.disconnectRobot(second);  // one robot left of two: the match is over
    viewer->publishNow();
    Shape late;
    late.id = 1;
    world.drawShape(world.openGraphicsLink(), late);
  });
  json last = nextSnapshot(*page);
  while (last["standings"].is_null()) last = nextSnapshot(*page);
  for (int i = 0; i < 3; ++i) {
    const json next = nextSnapshot(*page);
    EXPECT_EQ(next, last);
  }
  EXPECT_FALSE(last.contains("shapes"));  // shapes travel as changes
  // The shape drawn after the end never reaches the page.
  for (int i = 0; i < 5; ++i) {
    const json message = page->next();
    if (message["type"] == "shapes") {
      EXPECT_TRUE(message["changes"]["boards"].empty()) << message;
    }
  }
}

TEST_F(ViewerStreamTest, PagesGetEveryShapeOnceAndThenOnlyTheChanges) {
  const GraphicsLinkId link = world.openGraphicsLink();
  for (ShapeId id = 1; id <= 50; ++id) {
    Shape shape;
    shape.id = id;
    shape.x = id * 10;
    shape.radius = 3;
    world.drawShape(link, shape);
  }
  start();
  auto page = openPage();
  ShapeReplica replica;
  size_t largest = 0;
  // Reads until `want` snapshots have come, applying the shapes on the way.
  auto readSnapshots = [&](int want) {
    json last;
    while (want > 0) {
      json message = page->next();
      if (message["type"] == "shapes") {
        largest = std::max(largest, message.dump().size());
        EXPECT_TRUE(replica.apply(message["changes"]));
      }
      if (message["type"] == "snapshot") {
        EXPECT_FALSE(message.contains("shapes"));
        last = message;
        --want;
      }
    }
    return last;
  };
  readSnapshots(3);
  EXPECT_EQ(replica.shapes(), onLoop([&] { return buildSnapshot(world)["shapes"]; }));
  onLoop([&] {
    Shape moved = world.shapeBoards().at(link).shapes().at(7);
    moved.x = 999;
    world.drawShape(link, moved);
    world.removeShape(link, 8);
    return 0;
  });
  largest = 0;
  readSnapshots(3);
  EXPECT_EQ(replica.shapes(), onLoop([&] { return buildSnapshot(world)["shapes"]; }));
  EXPECT_LT(largest, 400u) << "a change sends what it touched, not the board";
}

TEST_F(ViewerStreamTest, PagesAndTheStreamAnswerOnlyToThisServersNames) {
  options.httpHosts = {"arena.example"};
  start();
  const std::string p = std::to_string(port);
  struct Case {
    std::string host;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + p, 200},
      {"127.0.0.1", 200},
      {"localhost:" + p, 200},
      {"LocalHost:" + p, 200},
      {"arena.example:" + p, 200},
      {"evil.example:" + p, 421},
      {"evil.example", 421},
      {"127.0.0.1:1", 421},
      {"127.0.0.1.evil.example", 421},
      {"localhost.evil.example", 421},
      {"", 421},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get("/", http::verb::get, c.host).result_int(), c.status) << c.host;
    EXPECT_EQ(get("/viewer.js", http::verb::get, c.host).result_int(), c.status) << c.host;
  }
  // A page of a rebound name cannot read the stream, whatever it claims.
  EXPECT_THROW(openPage("http://evil.example", 0, "evil.example"), boost::system::system_error);
  EXPECT_THROW(openPage("http://evil.example:" + p, 0, "evil.example:" + p),
               boost::system::system_error);
  EXPECT_THROW(openPage("http://evil.example", 0, "127.0.0.1:" + p), boost::system::system_error);
  EXPECT_EQ(openPage("http://localhost:" + p, 0, "localhost:" + p)->next()["type"], "hello");
}

// Connections that trickle their request headers and come back when closed,
// more of them than the HTTP cap: page loads still work. (Full size: 60
// tricklers against the default cap of 48, 40 page loads.)
TEST_F(ViewerStreamTest, TricklingClientsCannotKeepPagesFromLoading) {
  start();
  std::atomic<bool> stop{false};
  std::thread tricklers([&] {
    net::io_context client;
    std::vector<std::unique_ptr<tcp::socket>> sockets(60);
    while (!stop) {
      for (auto& socket : sockets) {
        beast::error_code error;
        if (socket) {
          // One more byte of a header that never ends; a failed write means
          // the viewer closed it: come back.
          net::write(*socket, net::buffer("X", 1), error);
          if (!error) continue;
        }
        socket = std::make_unique<tcp::socket>(client);
        socket->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), error);
        if (!error) net::write(*socket, net::buffer(std::string("GET / HTTP/1.1\r\n")), error);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int loaded = 0;
  for (int i = 0; i < 40; ++i) {
    try {
      if (get("/", http::verb::get, std::nullopt, std::chrono::seconds(3)).result_int() == 200) {
        ++loaded;
      }
    } catch (const std::exception&) {
      // a load that timed out or was cut off
    }
  }
  stop = true;
  tricklers.join();
  EXPECT_GE(loaded, 38);
}

TEST_F(ViewerStreamTest, FinishSendsALastSnapshotThenClosesEveryPage) {
  start();
  auto page = openPage();
  nextSnapshot(*page);
  std::promise<void> finished;
  onLoop([&] {
    // The robot leaves just before the end: the last snapshot must show it.
    world.disconnectRobot(1);
    viewer->finish([&] { finished.set_value(); });
  });
  json last;
  beast::error_code error;
  for (;;) {
    beast::flat_buffer buffer;
    page->ws.read(buffer, error);
    if (error) break;
    last = json::parse(beast::buffers_to_string(buffer.data()));
  }
  EXPECT_EQ(error, websocket::error::closed);
  EXPECT_EQ(page->ws.reason().code, websocket::close_code::going_away);
  ASSERT_EQ(last["type"], "snapshot");
  EXPECT_EQ(last["robots"][0]["state"], "destroyed");
  EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  stop();
}

TEST_F(ViewerStreamTest, RecordingHoldsShapesAsChangesThatRebuildEachFrame) {
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("viewer_shapes_" + std::to_string(getpid()) + ".jsonl"))
                               .string();
  const GraphicsLinkId link = world.openGraphicsLink();
  for (ShapeId id = 1; id <= 2000; ++id) {
    Shape shape;
    shape.id = id;
    shape.x = id % 1000;
    shape.y = id / 2;
    shape.radius = 2;
    world.drawShape(link, shape);
  }
  options.recordFile = file;
  start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const json expected = onLoop([&] {
    Shape moved = world.shapeBoards().at(link).shapes().at(3);
    moved.y = 777;
    world.drawShape(link, moved);
    return buildSnapshot(world)["shapes"];
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop();

  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 4u);
  ShapeReplica replica;
  size_t bigLines = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const json frame = json::parse(lines[i]);
    EXPECT_FALSE(frame.contains("shapes"));
    if (i == 0) {
      EXPECT_TRUE(frame["shapeChanges"]["full"].get<bool>());
    }
    if (frame.contains("shapeChanges")) {
      EXPECT_TRUE(replica.apply(frame["shapeChanges"]));
    }
    if (lines[i].size() > 2000) ++bigLines;
  }
  // Only the first line holds the board; the rest grow with what changed.
  EXPECT_EQ(bigLines, 1u);
  EXPECT_EQ(replica.shapes(), expected);
  std::remove(file.c_str());
}

TEST_F(ViewerStreamTest, RecordingHoldsSnapshotsWithConsoleLinesAndReplayServesIt) {
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("viewer_stream_test_" + std::to_string(getpid()) + ".jsonl"))
                               .string();
  options.recordFile = file;
  start();
  onLoop([this] {
    viewer->addConsoleLine("Watcher", "hello from the script", 2);
    return 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto late = openPage();
  const json hello = late->next();  // a late page gets the backlog
  ASSERT_EQ(hello["console"].size(), 1u);
  EXPECT_EQ(hello["console"][0]["robot"], "Watcher");
  EXPECT_EQ(hello["console"][0]["text"], "hello from the script");
  EXPECT_EQ(hello["console"][0]["slot"], 2);  // the page heads it by slot 2's robot
  stop();

  std::ifstream in(file);
  std::vector<json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  ASSERT_GE(lines.size(), 2u);
  size_t consoleLines = 0;
  for (const json& line : lines) {
    EXPECT_EQ(line["type"], "snapshot");
    EXPECT_EQ(line["robots"][0]["name"], "Watcher");
    consoleLines += line["console"].size();
  }
  EXPECT_EQ(consoleLines, 1u);  // recorded once, with the snapshot after it arrived
  EXPECT_LE(lines.front()["tick"], lines.back()["tick"]);

  // Replay mode serves that file and tells pages to play it.
  options = matchViewerOptions();
  options.httpPort = 0;
  options.webRoot = std::string(SOURCE_DIR) + "/web";
  options.replayFile = file;
  io.restart();
  start(true);
  const auto response = get("/replay.jsonl");
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_EQ(std::string(response[http::field::content_type]).rfind("application/x-ndjson", 0), 0u);
  EXPECT_EQ(response[http::field::content_disposition],
            "inline; filename*=UTF-8''" + std::filesystem::path(file).filename().string());
  std::ifstream again(file);
  EXPECT_EQ(response.body(), std::string(std::istreambuf_iterator<char>(again), {}));
  auto page = openPage();
  const json greeting = page->next();
  EXPECT_EQ(greeting["mode"], "replay");
  EXPECT_EQ(greeting["replay"], "/replay.jsonl");
  EXPECT_EQ(viewer->pageAddress().find("?replay=replay.jsonl") != std::string::npos, true);
  stop();
  std::remove(file.c_str());
}

TEST_F(ViewerStreamTest, APageThatOffersDeflateGetsItAndOneThatDoesNotGetsThePlainStream) {
  start();
  struct Opened {
    std::unique_ptr<Page> page;
    std::string extensions;  // what the viewer's handshake answer agreed to
  };
  auto open = [this](bool deflate) {
    Opened opened{std::make_unique<Page>(), ""};
    auto& ws = opened.page->ws;
    beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
    websocket::permessage_deflate offer;
    offer.client_enable = deflate;
    ws.set_option(offer);
    websocket::response_type response;
    ws.handshake(response, "127.0.0.1:" + std::to_string(port), "/stream");
    opened.extensions = std::string(response[http::field::sec_websocket_extensions]);
    return opened;
  };
  Opened plain = open(false);
  Opened deflated = open(true);
  EXPECT_EQ(plain.extensions, "");
  EXPECT_EQ(deflated.extensions.rfind("permessage-deflate", 0), 0u) << deflated.extensions;
  // Both read the same stream: the greeting, then snapshots of the world.
  for (Opened* opened : {&plain, &deflated}) {
    EXPECT_EQ(opened->page->next()["type"], "hello");
    const json snapshot = nextSnapshot(*opened->page);
    ASSERT_EQ(snapshot["robots"].size(), 1u);
    EXPECT_EQ(snapshot["robots"][0]["name"], "Watcher");
  }
  // A compressing page's own messages are read (and ignored) as well.
  deflated.page->ws.write(net::buffer(std::string(R"({"command":"pause"})")));
  nextSnapshot(*deflated.page);
  EXPECT_EQ(viewers(), 2u);
  stop();
}

// Inflates one raw deflate stream, message after message.
class StreamInflater {
 public:
  StreamInflater() { inflateInit2(&z_, -15); }
  ~StreamInflater() { inflateEnd(&z_); }
  std::string inflate(const std::string& bytes) {
    std::string out;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    char buffer[1 << 16];
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buffer);
      z_.avail_out = sizeof buffer;
      const int status = ::inflate(&z_, Z_SYNC_FLUSH);
      if (status != Z_OK && status != Z_BUF_ERROR) return "inflate failed";
      out.append(buffer, sizeof buffer - z_.avail_out);
    } while (z_.avail_out == 0);
    return out;
  }

 private:
  z_stream z_{};
};

TEST_F(ViewerStreamTest, APageThatAsksForTheDeflateStreamGetsEachMessageAgainstTheOnesBefore) {
  start();
  auto page = std::make_unique<Page>();
  beast::get_lowest_layer(page->ws).connect(
      tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  beast::get_lowest_layer(page->ws).expires_after(std::chrono::seconds(10));
  // Even when it also offers per-message compression, which would only
  // deflate deflated bytes again.
  websocket::permessage_deflate offer;
  offer.client_enable = true;
  page->ws.set_option(offer);
  websocket::response_type response;
  page->ws.handshake(response, "127.0.0.1:" + std::to_string(port),
                     std::string("/stream?x=1&") + ViewerHub::kDeflateQuery);
  EXPECT_EQ(response[http::field::sec_websocket_extensions], "");
  StreamInflater inflater;
  std::vector<size_t> snapshotBytes;  // on the wire
  std::string plainBytes;
  for (int messages = 0; snapshotBytes.size() < 4; ++messages) {
    ASSERT_LT(messages, 100);
    beast::flat_buffer buffer;
    page->ws.read(buffer);
    EXPECT_TRUE(page->ws.got_binary());
    const std::string bytes = beast::buffers_to_string(buffer.data());
    const std::string text = inflater.inflate(bytes);
    // One message, and its newline, in each binary message.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    const json message = json::parse(text);
    if (messages == 0) {
      EXPECT_EQ(message["type"], "hello");
    }
    if (message["type"] != "snapshot") continue;
    EXPECT_EQ(message["robots"][0]["name"], "Watcher");
    snapshotBytes.push_back(bytes.size());
    plainBytes = text;
  }
  // A snapshot like the one before costs a few bytes of what differs.
  EXPECT_LT(snapshotBytes.back() * 8, plainBytes.size())
      << snapshotBytes.back() << " of " << plainBytes.size();
  stop();
}

// The decompressed content of a gzip file; empty when it cannot be read.
std::string gunzipFile(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return std::string();
  std::string text;
  char buffer[1 << 16];
  for (int n; (n = gzread(file, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  gzclose(file);
  return text;
}

TEST_F(ViewerStreamTest, ACompressedRecordingHoldsTheSnapshotsAndReplayServesItAsItIs) {
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("viewer_stream_test_" + std::to_string(getpid()) + ".jsonl.gz"))
                               .string();
  options.recordFile = file;
  start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop();
  std::ifstream in(file, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\x1f\x8b") << "gzip data";
  std::istringstream text(gunzipFile(file));
  std::vector<json> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(json::parse(line));
  ASSERT_GE(lines.size(), 2u);
  for (const json& line : lines) {
    EXPECT_EQ(line["type"], "snapshot");
    EXPECT_EQ(line["robots"][0]["name"], "Watcher");
  }

  // Served as gzip data, byte for byte, for the page to decompress itself.
  options = matchViewerOptions();
  options.httpPort = 0;
  options.webRoot = std::string(SOURCE_DIR) + "/web";
  options.replayFile = file;
  io.restart();
  start(true);
  const auto response = get("/replay.jsonl");
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_EQ(response[http::field::content_type], "application/gzip");
  EXPECT_EQ(response[http::field::content_encoding], "");
  EXPECT_EQ(response.body(), bytes);
  stop();
  std::remove(file.c_str());
}

// The page shows the recording's own name: the last part of the path, with
// every byte that a header's value may not hold as it is percent-encoded.
TEST(RecordingDisposition, NamesTheFileWithUnsafeBytesEncoded) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/tmp/match.jsonl", "match.jsonl"},
      {"relative/dir/run-7_final.jsonl", "run-7_final.jsonl"},
      {"plain", "plain"},
      {"/x/two words \"quoted\";.jsonl", "two%20words%20%22quoted%22%3B.jsonl"},
      {"/x/caf\xc3\xa9\r\n.jsonl", "caf%C3%A9%0D%0A.jsonl"},
  };
  for (const auto& [path, encoded] : cases) {
    EXPECT_EQ(recordingDisposition(path), "inline; filename*=UTF-8''" + encoded) << path;
  }
}

}  // namespace
