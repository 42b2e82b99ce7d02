// A small blocking HTTP/1.1 client on Boost.Beast for the ladder's own
// commands (submit, work): one request per connection, a time limit on the
// whole exchange, plain http:// URLs only.
#pragma once

#include <string>

namespace ladder {

struct HttpAnswer {
  unsigned status = 0;  // 0: no answer (the error says why)
  std::string body;
  std::string error;
};

struct ServerUrl {
  std::string host;
  std::string port;
  std::string base;  // path prefix without the trailing '/'
};

// "http://host:port[/prefix]"; false with `error` set otherwise.
bool parseServerUrl(const std::string& url, ServerUrl& out, std::string& error);

HttpAnswer httpRequest(const ServerUrl& server, const std::string& method,
                       const std::string& target, const std::string& token, const std::string& body,
                       const std::string& contentType, int timeoutSeconds = 60);

}  // namespace ladder
