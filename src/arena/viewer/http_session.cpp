// Serving the viewer page and upgrading to its stream.
#include "arena/viewer/http_session.h"

#include <boost/beast/websocket.hpp>
#include <cctype>
#include <string>
#include <utility>

#include "arena/viewer/replay_run.h"
#include "arena/viewer/viewer_hub.h"
#include "arena/viewer/viewer_socket.h"
#include "arena/viewer/web_files.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// A page of another site may not read the stream: when the browser names the
// page's origin, it must be this server (the Host, checked before this).
bool sameOrigin(const http::request<http::string_body>& request) {
  const auto origin = request.find(http::field::origin);
  // Browsers send an Origin with a WebSocket handshake; a client that sends none is let through
  // here.
  if (origin == request.end()) return true;
  const auto host = request.find(http::field::host);
  if (host == request.end()) return false;
  return beast::iequals(origin->value(), "http://" + std::string(host->value()));
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char above 127 can have, hence the
  // cast to unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view pathOf(beast::string_view target) {
  std::string_view t(target.data(), target.size());
  // Without a '?', find gives npos and substr keeps the whole target. The view points into the
  // request and must not outlive it.
  return t.substr(0, t.find('?'));
}

}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<ViewerHub> hub)
    : stream_(std::move(socket)), hub_(std::move(hub)) {}

// Runs once the last handler lets go of the session. After an evict the place has already been
// returned, and counted_ keeps it from being returned twice.
HttpSession::~HttpSession() {
  hub_->forgetSession(this);
  if (counted_) hub_->httpClosed();
}

// Gives the place back without waiting for the destructor: the object lives on until its pending
// handler has run with the error that the close causes.
void HttpSession::evict() {
  if (counted_) hub_->httpClosed();
  counted_ = false;
  reading_ = false;
  shutdown();
}

// A page reaches the viewer under the address it listens on, or under a name
// the user gave. Any other name may be one that an attacker's site rebound
// to this machine's address (so that its scripts pass as same-origin), so
// pages and the stream go only to requests that name this server.
bool HttpSession::allowedHost(const Request& request) const {
  const auto found = request.find(http::field::host);
  if (found == request.end()) return false;
  std::string host = lowered(std::string_view(found->value().data(), found->value().size()));
  beast::error_code error;
  // The address this connection actually reached, not the one listened on, so the check also works
  // when listening on 0.0.0.0.
  const auto local = stream_.socket().local_endpoint(error);
  if (error) return false;
  // The port, when given, must be the one the page reached.
  const size_t colon = host.rfind(':');
  // A ']' after the last colon means that the colon belongs to an IPv6 address: "[::1]" has no
  // port, while "[::1]:8080" is cut to "[::1]".
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    if (host.substr(colon + 1) != std::to_string(local.port())) return false;
    host.resize(colon);
  }
  const auto address = local.address();
  const std::string literal =
      address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  if (host == literal) return true;
  const bool loopback =
      address.is_loopback() ||
      (address.is_v6() && address.to_v6().is_v4_mapped() && address.to_v6().to_v4().is_loopback());
  if (loopback && (host == "localhost" || host == "127.0.0.1" || host == "[::1]")) return true;
  // The port is already off `host`, so these names are compared without one, in any letter case.
  for (const std::string& name : hub_->settings().extraHosts) {
    if (host == lowered(name)) return true;
  }
  return false;
}

// Separate from the constructor because shared_from_this needs a shared_ptr that already owns the
// session.
void HttpSession::start() {
  hub_->trackSession(shared_from_this());
  readRequest();
}

void HttpSession::readRequest() {
  // A parser serves one message, so each request gets a new one. buffer_ is kept, as it may
  // already hold the start of the next request.
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
  // One deadline covers header and body; when it passes, the read fails and onRequest closes the
  // connection.
  stream_.expires_after(std::chrono::seconds(kHeaderSeconds));
  reading_ = true;
  readingSince_ = std::chrono::steady_clock::now();
  http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code error, size_t) { self->onRequest(error); });
}

// The Host is checked before anything else, and sameOrigin relies on that. A client that closes
// the connection also arrives here as an error.
void HttpSession::onRequest(beast::error_code error) {
  reading_ = false;
  if (error) {
    shutdown();
    return;
  }
  Request request = parser_->release();
  if (!allowedHost(request)) {
    sendText(request, http::status::misdirected_request, "text/plain",
             "This server does not answer to that host name\n");
    return;
  }
  if (websocket::is_upgrade(request)) {
    upgrade(std::move(request));
    return;
  }
  answer(request);
}

// Refusals are ordinary HTTP answers, after which the connection may carry further requests. Once
// the socket is released no handler holds this session, so it goes away and returns its HTTP
// place.
void HttpSession::upgrade(Request request) {
  if (pathOf(request.target()) != ViewerHub::kStreamPath) {
    sendText(request, http::status::not_found, "text/plain", "Not found\n");
    return;
  }
  if (!sameOrigin(request)) {
    sendText(request, http::status::forbidden, "text/plain", "Forbidden\n");
    return;
  }
  if (hub_->viewersFull()) {
    sendText(request, http::status::service_unavailable, "text/plain", "Too many viewers\n");
    return;
  }
  // Takes the request deadline off before the socket changes hands.
  stream_.expires_never();
  auto viewer = std::make_shared<ViewerSocket>(stream_.release_socket(), hub_);
  hub_->admit(viewer);
  viewer->start(std::move(request));
}

void HttpSession::answer(const Request& request) {
  if (request.method() != http::verb::get) {
    sendText(request, http::status::method_not_allowed, "text/plain", "Method not allowed\n");
    return;
  }
  const std::string_view path = pathOf(request.target());
  // The owner's files are asked for first, so they win over the recording and the page's own files
  // on the same path.
  if (hub_->servedFile) {
    if (const std::optional<ServedFile> file = hub_->servedFile(path)) {
      sendServed(request, *file);
      return;
    }
  }
  if (path == ViewerHub::kReplayPath && !hub_->settings().replayFile.empty()) {
    sendRecording(request);
    return;
  }
  const std::optional<WebFile> file = webFileFor(path);
  if (!file) {
    sendText(request, http::status::not_found, "text/plain", "Not found\n");
    return;
  }
  // The disk is read by the name that webFileFor gave, not by the path in the request.
  std::optional<std::string> content = readWebFile(hub_->settings().webRoot, file->name);
  if (!content) {
    sendText(request, http::status::internal_server_error, "text/plain",
             "The viewer page is missing: start the arena with --web-root DIR\n");
    return;
  }
  sendText(request, http::status::ok, file->contentType, std::move(*content));
}

void HttpSession::sendText(const Request& request, http::status status,
                           const std::string& contentType, std::string body) {
  auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
  response->set(http::field::server, "arena");
  response->set(http::field::content_type, contentType);
  response->set(http::field::cache_control, "no-store");
  response->set("X-Content-Type-Options", "nosniff");
  response->keep_alive(request.keep_alive());
  response->body() = std::move(body);
  // Sets Content-Length from the body, so it must follow the body. The length lets the client find
  // the end of the answer while the connection stays open.
  response->prepare_payload();
  send(std::move(response), std::chrono::seconds(kRequestSeconds));
}

void HttpSession::sendRecording(const Request& request) {
  sendServed(request, recordingFile(hub_->settings().replayFile));
}

void HttpSession::sendServed(const Request& request, const ServedFile& served) {
  // An empty path means that the content is in served.text.
  if (served.path.empty()) {
    sendText(request, http::status::ok, served.contentType, served.text);
    return;
  }
  http::file_body::value_type file;
  beast::error_code error;
  // Opened before the response is built, so that a failure can still be answered with a 404.
  file.open(served.path.c_str(), beast::file_mode::scan, error);
  if (error) {
    sendText(request, http::status::not_found, "text/plain", "Not readable\n");
    return;
  }
  // Long files (a recording of hours) are sent from disk as they are read.
  auto response = std::make_shared<http::response<http::file_body>>(
      std::piecewise_construct, std::make_tuple(std::move(file)),
      std::make_tuple(http::status::ok, request.version()));
  response->set(http::field::server, "arena");
  response->set(http::field::content_type, served.contentType);
  if (!served.disposition.empty()) {
    response->set(http::field::content_disposition, served.disposition);
  }
  response->set(http::field::cache_control, "no-store");
  response->set("X-Content-Type-Options", "nosniff");
  response->keep_alive(request.keep_alive());
  response->prepare_payload();
  // A long file is sent whole: give it more time than a page file.
  send(std::move(response), std::chrono::minutes(5));
}

template <typename Response>
void HttpSession::send(std::shared_ptr<Response> response, std::chrono::seconds timeout) {
  // True when the end of the answer can only be shown by closing the connection, as when the
  // client did not ask to keep it.
  const bool close = response->need_eof();
  stream_.expires_after(timeout);
  // async_write only refers to the response, so the handler holds it until the write ends. The
  // next request is read only then, which keeps answers in order.
  http::async_write(stream_, *response,
                    [self = shared_from_this(), response, close](beast::error_code error, size_t) {
                      if (error || close) {
                        self->shutdown();
                        return;
                      }
                      self->readRequest();
                    });
}

// May run more than once, for instance from evict and then from the handler whose operation it
// ended; errors from an already closed socket are ignored.
void HttpSession::shutdown() {
  beast::error_code ignored;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  stream_.close();
}
