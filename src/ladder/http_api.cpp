// Routing requests to the service and rendering its answers.
#include "ladder/http_api.h"

#include <boost/beast/http.hpp>
#include <cstdlib>
#include <mutex>

#include "arena/viewer/web_files.h"
#include "ladder/codecs.h"
#include "ladder/pages.h"

namespace ladder {

namespace http = boost::beast::http;
using nlohmann::json;

namespace {

// Turns HTTP requests into calls on the service, and what comes back into JSON, HTML or file
// replies. ladderHandlers makes two callbacks: one picks a body limit from the request header, the
// other passes the request to a shared Api. Api splits the target into path and query, tries its
// routes in order and returns at the first that fits. Refusals travel as ServiceError exceptions,
// thrown by helpers, routes or the service, and become replies in one place. Rendered leaderboards
// are kept between requests under a mutex.
struct Route {
  std::string path;   // without the query
  std::string query;  // after '?'
};

// Cuts at the first '?': /api/matches?after=5 gives /api/matches and after=5. Neither part is
// percent-decoded.
Route split(const HttpRequest& request) {
  std::string target(request.target());
  size_t q = target.find('?');
  if (q == std::string::npos) return {target, ""};
  return {target.substr(0, q), target.substr(q + 1)};
}

// Gives the first value under name, still percent-encoded, or an empty string, which callers
// cannot tell from a bare "name=". Comparing the '=' as well keeps limit from matching limits=5.
std::string queryValue(const std::string& query, const std::string& name) {
  size_t at = 0;
  // at may equal the size, for an empty query or after a trailing '&': the part is then empty, at
  // moves one past the end and the loop stops.
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string part = query.substr(at, end - at);
    if (part.compare(0, name.size() + 1, name + "=") == 0) return part.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

// compare clamps the length to the text, so a text shorter than the prefix is merely unequal.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A missing header or another scheme gives an empty token, which is left to authenticate to judge.
std::string bearer(const HttpRequest& request) {
  auto header = request.find(http::field::authorization);
  if (header == request.end()) return {};
  std::string value(header->value());
  const std::string scheme = "Bearer ";
  return startsWith(value, scheme) ? value.substr(scheme.size()) : std::string();
}

// contentType keeps HttpReply's default. no-store matters because some answers carry a new
// player's token.
HttpReply jsonReply(const json& body, unsigned status = 200) {
  HttpReply reply;
  reply.status = status;
  reply.body = body.dump();
  reply.headers.push_back({"Cache-Control", "no-store"});
  return reply;
}

HttpReply pageReply(std::string html, unsigned status = 200) {
  HttpReply reply;
  reply.status = status;
  reply.contentType = "text/html; charset=utf-8";
  reply.body = std::move(html);
  reply.headers.push_back({"Content-Security-Policy", kPagePolicy});
  reply.headers.push_back({"Cache-Control", "no-store"});
  return reply;
}

// A whole decimal id, or -1.
int64_t idOf(const std::string& text) {
  // Any 18 digits fit in an int64_t, whose maximum has 19, so strtoll cannot overflow. Leading
  // zeros pass (007 is 7); a sign or a space gives -1.
  if (text.empty() || text.size() > 18) return -1;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
  }
  return std::strtoll(text.c_str(), nullptr, 10);
}

json parseBody(const HttpRequest& request) {
  json body = json::parse(request.body(), nullptr, false);
  if (body.is_discarded()) {
    throw ServiceError(400, "the request body is not valid JSON (it must be UTF-8 JSON)");
  }
  return body;
}

// An upload: JSON {"files": [{"name", "content"}]} in run order (the robot
// last), or one file's bytes as they are with ?file=NAME.
std::vector<ScriptFile> uploadedFiles(const HttpRequest& request, const std::string& query) {
  std::vector<ScriptFile> files;
  auto type = request.find(http::field::content_type);
  // Tests only the start, so "application/json; charset=utf-8" counts as JSON too.
  const bool isJson =
      type != request.end() && startsWith(std::string(type->value()), "application/json");
  if (!isJson) {
    std::string name = queryValue(query, "file");
    if (name.empty()) name = "robot.js";
    files.push_back({name, request.body()});
    return files;
  }
  json body = json::parse(request.body(), nullptr, false);
  if (body.is_discarded()) {
    // nlohmann refuses ill-formed UTF-8 as it parses; say which it is.
    std::string problem = scriptTextProblem("the upload", request.body());
    throw ServiceError(400, problem.empty() ? "the upload is not valid JSON" : problem);
  }
  if (!body.is_object() || !body.contains("files") || !body["files"].is_array()) {
    throw ServiceError(400, "an upload is {\"files\": [{\"name\": ..., \"content\": ...}]}");
  }
  // Keeps the array's order, which is the run order. An empty array gives an empty list; no
  // minimum is set here.
  for (const json& file : body["files"]) {
    if (!file.is_object() || !file.contains("name") || !file["name"].is_string() ||
        !file.contains("content") || !file["content"].is_string()) {
      throw ServiceError(400, "each file needs a name and a content, both strings");
    }
    files.push_back({file["name"].get<std::string>(), file["content"].get<std::string>()});
  }
  return files;
}

// Refers to the service, which must outlive it. Requests share one Api; after construction only
// the cache members change, and those are guarded by cacheMutex_.
class Api {
 public:
  Api(LadderService& service, std::string webRoot)
      : service_(service), webRoot_(std::move(webRoot)) {}

  // A GET outside /api/ is refused with an HTML page. API paths and other methods, HEAD included,
  // get {"error": ...}, the form the command line's refusal() reads. Exceptions of other types
  // pass on to the caller.
  HttpReply handle(const HttpRequest& request, const std::string& address) {
    const Route route = split(request);
    const bool api = startsWith(route.path, "/api/");
    try {
      return dispatch(request, route, address);
    } catch (const ServiceError& refusal) {
      if (api || request.method() != http::verb::get) {
        return jsonReply({{"error", refusal.what()}}, static_cast<unsigned>(refusal.status));
      }
      return pageReply(errorPage(refusal.status, refusal.what()), refusal.status);
    } catch (const StorageError& failure) {
      // Storage trouble is answered as JSON with 503 for pages and API calls alike.
      return jsonReply({{"error", std::string("storage: ") + failure.what()}}, 503);
    }
  }

 private:
  // The first route that fits wins, and the numbers given to substr are the lengths of the
  // prefixes just tested, so a path and its number must change together: /robots/ has 8
  // characters, and /robots/evader yields evader.
  HttpReply dispatch(const HttpRequest& request, const Route& route, const std::string& address) {
    const std::string& p = route.path;
    const bool get = request.method() == http::verb::get || request.method() == http::verb::head;
    const bool post = request.method() == http::verb::post;
    if (get && p == "/") return pageReply(leaderboardHtml());
    if (get && p == "/not-significant") {
      return pageReply(notSignificantPage(notSignificant(route.query)));
    }
    if (get && startsWith(p, "/robots/")) {
      return pageReply(robotPage(service_.robotView(p.substr(8))));
    }
    if (get && startsWith(p, "/matches/"))
      return pageReply(matchPage(service_.matchView(matchId(p.substr(9)))));
    if (get && (p == "/viewer" || startsWith(p, "/viewer/"))) return viewerFile(p);
    if (get && p == "/api/leaderboard") {
      // Made from an empty object just for its status and headers; the cached text then replaces
      // the body, which saves dumping the whole board for each request.
      HttpReply reply = jsonReply(json::object());
      reply.body = leaderboardText();
      return reply;
    }
    if (get && p == "/api/leaderboard/not-significant") {
      return jsonReply(notSignificant(route.query));
    }
    if (get && p == "/api/status") {
      // The last counts either way; 503 while the database is unreachable.
      std::shared_ptr<const json> status = service_.sharedStatus();
      return jsonReply(*status, status->value("database", std::string()) == "ok" ? 200 : 503);
    }
    if (get && p == "/metrics") {
      HttpReply reply;
      reply.contentType = "text/plain; version=0.0.4; charset=utf-8";
      reply.body = service_.metrics();
      return reply;
    }
    if (get && p == "/api/matches") {
      // A missing or malformed number comes back from idOf as -1, so after falls to 0 and limit to
      // 1000. limit=0 also gives 1000, and limit=500000 is cut to 100000.
      int64_t after = idOf(queryValue(route.query, "after"));
      int64_t limit = idOf(queryValue(route.query, "limit"));
      return jsonReply(service_.matchesList(
          std::max<int64_t>(after, 0),
          limit > 0 ? static_cast<int>(std::min<int64_t>(limit, 100000)) : 1000));
    }
    if (get && startsWith(p, "/api/robots/")) return jsonReply(service_.robotView(p.substr(12)));
    if (get && startsWith(p, "/api/matches/")) {
      std::string rest = p.substr(13);
      const std::string suffix = "/recording";
      // Needs at least one character before the suffix: 42/recording asks for match 42's
      // recording, while a bare /recording goes on to matchId and is refused.
      if (rest.size() > suffix.size() &&
          rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return recordingReply(matchId(rest.substr(0, rest.size() - suffix.size())));
      }
      return jsonReply(service_.matchView(matchId(rest)));
    }
    if (post && p == "/api/players") {
      json body = parseBody(request);
      if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
        throw ServiceError(400, "a new player is {\"name\": NAME}");
      }
      auto added = service_.addPlayer(body["name"].get<std::string>());
      return jsonReply({{"player", added.player.name}, {"token", added.token}}, 201);
    }
    if (post && startsWith(p, "/api/robots/")) {
      std::string rest = p.substr(12);
      // evader/versions splits into evader and /versions. Without a slash the whole rest is the
      // name and the action stays empty, which fits neither branch and ends in the 404 below.
      size_t slash = rest.find('/');
      std::string name = rest.substr(0, slash);
      std::string action = slash == std::string::npos ? "" : rest.substr(slash);
      TokenRecord player = service_.authenticate(bearer(request), TokenKind::Player);
      if (action == "/versions") {
        auto submitted =
            service_.submit(player, name, uploadedFiles(request, route.query), address);
        return jsonReply({{"robot", submitted.robot.name},
                          {"version", submitted.version.number},
                          {"hash", submitted.version.hash},
                          {"state", versionStateName(submitted.version.state)},
                          {"new", submitted.created},
                          {"page", "/robots/" + submitted.robot.name}},
                         submitted.created ? 201 : 200);
      }
      if (action == "/retire") {
        // An empty body, a missing version and JSON that is not an object all come out as 0; what
        // 0 selects is up to service_.retire.
        json body = request.body().empty() ? json::object() : parseBody(request);
        int number = body.is_object() ? body.value("version", 0) : 0;
        VersionRecord v = service_.retire(player, name, number);
        return jsonReply({{"robot", name}, {"version", v.number}, {"state", "retired"}});
      }
    }
    if (post && p == "/api/worker/lease") {
      TokenRecord worker = service_.authenticate(bearer(request), TokenKind::Worker);
      auto lease = service_.lease(worker);
      if (!lease) {
        // No lease to hand out is not an error: the worker gets 204, which has no body.
        HttpReply none;
        none.status = 204;
        none.contentType = "text/plain";
        return none;
      }
      return jsonReply(*lease);
    }
    if (post && p == "/api/worker/heartbeat") {
      // Called only for its check of the token; the match id and the lease key tell the service
      // which lease is meant.
      service_.authenticate(bearer(request), TokenKind::Worker);
      json body = parseBody(request);
      if (!body.is_object() || !body.contains("match") || !body["match"].is_number_integer() ||
          !body.contains("lease") || !body["lease"].is_string()) {
        throw ServiceError(400, "a heartbeat is {\"match\": ID, \"lease\": KEY}");
      }
      service_.heartbeat(body["match"].get<Id>(), body["lease"].get<std::string>());
      // Sent only if heartbeat returns; a ServiceError from it becomes the refusal instead.
      return jsonReply({{"held", true}});
    }
    if (post && p == "/api/worker/release") {
      service_.authenticate(bearer(request), TokenKind::Worker);
      json body = parseBody(request);
      if (!body.is_object() || !body.contains("match") || !body["match"].is_number_integer() ||
          !body.contains("lease") || !body["lease"].is_string()) {
        throw ServiceError(400, "a release is {\"match\": ID, \"lease\": KEY}");
      }
      service_.release(body["match"].get<Id>(), body["lease"].get<std::string>());
      return jsonReply({{"released", true}});
    }
    if (post && p == "/api/worker/result") {
      TokenRecord worker = service_.authenticate(bearer(request), TokenKind::Worker);
      return jsonReply(service_.acceptResult(worker, parseBody(request)));
    }
    // /api/versions/ has 14 characters and /files has 6, so a size over 20 leaves at least one
    // between them and keeps p.size() - 20 from wrapping. A path of 84 characters yields the 64 in
    // the middle.
    if (get && startsWith(p, "/api/versions/") && p.size() > 20 &&
        p.compare(p.size() - 6, 6, "/files") == 0) {
      service_.authenticate(bearer(request), TokenKind::Worker);
      json files = json::array();
      for (const ScriptFile& f : service_.filesOf(p.substr(14, p.size() - 20))) {
        files.push_back({{"name", f.name}, {"content", f.content}});
      }
      return jsonReply({{"files", files}});
    }
    // Reached when no route fits. A GET on a path that takes only POST is therefore 404, and 405
    // is kept for methods other than GET, HEAD and POST.
    throw ServiceError(get || post ? 404 : 405,
                       get || post ? "nothing at " + p : "method not allowed");
  }

  // ?offset=K&limit=N (N at most 10,000, 1,000 when not given).
  json notSignificant(const std::string& query) {
    const int64_t offset = idOf(queryValue(query, "offset"));
    const int64_t limit = idOf(queryValue(query, "limit"));
    return service_.notSignificantPairs(
        static_cast<size_t>(std::max<int64_t>(offset, 0)),
        limit > 0 ? static_cast<size_t>(std::min<int64_t>(limit, 10000)) : 1000);
  }

  // A malformed id is answered like one that does not exist: /matches/abc is 404, not 400.
  static Id matchId(const std::string& text) {
    int64_t id = idOf(text);
    if (id < 0) throw ServiceError(404, "no match " + text);
    return id;
  }

  HttpReply recordingReply(Id id) {
    auto bytes = service_.recording(id);
    if (!bytes) throw ServiceError(404, "match " + std::to_string(id) + " has no recording");
    HttpReply reply;
    reply.contentType = "application/x-ndjson; charset=utf-8";
    // Moved, since a recording can be large. The bytes must already be gzip, because the header
    // below declares them so.
    reply.body = std::move(*bytes);
    // Kept compressed; the browser unpacks it as it arrives.
    reply.headers.push_back({"Content-Encoding", "gzip"});
    reply.headers.push_back({"Cache-Control", "no-store"});
    return reply;
  }

  HttpReply viewerFile(const std::string& path) {
    // Without the final slash a browser would resolve the viewer page's relative links against /
    // instead of /viewer/.
    if (path == "/viewer") {
      HttpReply moved;
      moved.status = 301;
      moved.headers.push_back({"Location", "/viewer/"});
      return moved;
    }
    // Keeps the slash: /viewer/ asks for "/". Only a name returned by webFileFor goes on to
    // readWebFile, not the request's own path.
    std::optional<WebFile> file = webFileFor(path.substr(7));
    if (!file) throw ServiceError(404, "no viewer file " + path);
    std::optional<std::string> text = readWebFile(webRoot_, file->name);
    if (!text) throw ServiceError(404, "the viewer's " + file->name + " cannot be read");
    HttpReply reply;
    reply.contentType = file->contentType;
    reply.body = std::move(*text);
    reply.headers.push_back({"Cache-Control", "no-store"});
    return reply;
  }

  // The leaderboard changes only at a refit and its counts at a tick: its
  // table is made once per refit, the page around it once per tick, and
  // each view only copies the page. Nobody holds the lock while making
  // one, so a view never waits for another's rendering.
  std::string leaderboardHtml() {
    // Snapshots are compared by pointer, so the service has to publish a new object for each
    // change. The cache holds them as shared pointers, which also keeps an old address from being
    // reused by a newer snapshot and passing for it.
    auto board = service_.sharedLeaderboard();
    auto status = service_.sharedStatus();
    std::shared_ptr<const std::string> table;
    {
      std::lock_guard<std::mutex> lock(cacheMutex_);
      // Before the first rendering pageBoard_ is null and board is not, so the null page_ is not
      // dereferenced.
      if (board == pageBoard_ && status == pageStatus_) return *page_;
      // Same refit but new counts: the table is reused and just the page around it is made again.
      if (board == tableBoard_) table = table_;
    }
    if (!table) table = std::make_shared<const std::string>(leaderboardTable(*board));
    auto page = std::make_shared<const std::string>(leaderboardPage(*board, *status, *table));
    std::lock_guard<std::mutex> lock(cacheMutex_);
    // Two threads that miss together both render and the last one's work stays. Even if that is
    // the older snapshot, keys and texts change under one lock, so a later request sees the
    // mismatch and renders anew.
    tableBoard_ = board;
    table_ = table;
    pageBoard_ = board;
    pageStatus_ = status;
    page_ = page;
    return *page;
  }

  // The same scheme for the JSON form: one dump per board, with a copy for each request.
  std::string leaderboardText() {
    auto board = service_.sharedLeaderboard();
    {
      std::lock_guard<std::mutex> lock(cacheMutex_);
      if (board == textBoard_) return *text_;
    }
    auto text = std::make_shared<const std::string>(board->dump());
    std::lock_guard<std::mutex> lock(cacheMutex_);
    textBoard_ = board;
    text_ = text;
    return *text;
  }

  LadderService& service_;
  std::string webRoot_;
  std::mutex cacheMutex_;
  // Each names the snapshot a text was made from: pageBoard_ and pageStatus_ for page_,
  // tableBoard_ for table_, textBoard_ for text_. Write a text and its keys together, under
  // cacheMutex_.
  std::shared_ptr<const json> pageBoard_, pageStatus_, tableBoard_, textBoard_;
  std::shared_ptr<const std::string> page_, table_, text_;
};

}  // namespace

// The callback holds the Api by shared pointer, so its copies share one cache and keep it alive.
// The service is held by reference only and must outlive the handlers.
HttpHandlers ladderHandlers(LadderService& service, const std::string& webRoot, HttpLimits limits) {
  auto api = std::make_shared<Api>(service, webRoot);
  HttpHandlers handlers;
  // The target still has its query here, so the tests are by prefix. /api/robots/evader/retire
  // gets the upload limit too, as it shares that prefix.
  handlers.bodyLimit = [limits](const HttpRequest& header) {
    std::string target(header.target());
    if (startsWith(target, "/api/worker/result")) return limits.resultBody;
    if (startsWith(target, "/api/robots/")) return limits.uploadBody;
    return limits.smallBody;
  };
  handlers.handle = [api](const HttpRequest& request, const std::string& address) {
    return api->handle(request, address);
  };
  return handlers;
}

}  // namespace ladder
