// One HTTP exchange per call.
#include "ladder/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace ladder {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// Splits a server URL into host, port and path prefix, then runs one blocking HTTP/1.1 exchange
// with those parts. The request puts the prefix in front of its target, which is why the prefix is
// kept without a trailing slash. Calls share no state: each one resolves, connects and closes
// anew. Failures come back as values: false with a message from parsing, status 0 with the
// exception's text from the exchange.
bool parseServerUrl(const std::string& url, ServerUrl& out, std::string& error) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) {
    error = "the server URL must start with http://";
    return false;
  }
  std::string rest = url.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  out.base = slash == std::string::npos ? "" : rest.substr(slash);
  while (!out.base.empty() && out.base.back() == '/') out.base.pop_back();
  size_t colon = authority.rfind(':');
  if (colon == std::string::npos) {
    out.host = authority;
    out.port = "80";
  } else {
    out.host = authority.substr(0, colon);
    out.port = authority.substr(colon + 1);
  }
  if (out.host.empty() || out.port.empty()) {
    error = "no host in the server URL " + url;
    return false;
  }
  return true;
}

HttpAnswer httpRequest(const ServerUrl& server, const std::string& method,
                       const std::string& target, const std::string& token, const std::string& body,
                       const std::string& contentType, int timeoutSeconds) {
  HttpAnswer answer;
  try {
    boost::asio::io_context io;
    tcp::resolver resolver(io);
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(timeoutSeconds));
    stream.connect(resolver.resolve(server.host, server.port));
    http::request<http::string_body> request{http::string_to_verb(method), server.base + target,
                                             11};
    request.set(http::field::host, server.host + ":" + server.port);
    request.set(http::field::user_agent, "ladder");
    if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
    // A POST with an empty body still needs its Content-Length of 0, which prepare_payload adds; a
    // GET without a body skips all of this.
    if (!body.empty() || method == "POST") {
      request.set(http::field::content_type, contentType);
      request.body() = body;
      request.prepare_payload();
    }
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Beast's own default limit for a response body is far smaller and would fail large downloads.
    parser.body_limit(512u << 20);
    http::read(stream, buffer, parser);
    answer.status = parser.get().result_int();
    answer.body = parser.get().body();
    // The answer is already complete, so a peer that closed first must not turn it into a failure
    // through the throwing overload.
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  } catch (const std::exception& failure) {
    answer.status = 0;
    answer.error = failure.what();
  }
  return answer;
}

}  // namespace ladder
