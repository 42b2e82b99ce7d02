// Looking up and reading the viewer page's files.
#include "arena/viewer/web_files.h"

#include <fstream>
#include <sstream>

std::optional<WebFile> webFileFor(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/" || path == "/index.html")
    return WebFile{"index.html", "text/html; charset=utf-8"};
  if (path == "/viewer.css") return WebFile{"viewer.css", "text/css; charset=utf-8"};
  if (path == "/viewer.js") return WebFile{"viewer.js", "text/javascript; charset=utf-8"};
  // The page's modules, each named here: nothing else of the folder is served.
  for (const char* module :
       {"recording.js", "history.js", "debug_panel.js", "stream_keeper.js", "stream_inflate.js"}) {
    if (path.size() > 1 && path.substr(1) == module)
      return WebFile{module, "text/javascript; charset=utf-8"};
  }
  // Browsers ask for /favicon.ico on their own; the one icon serves both.
  if (path == "/favicon.svg" || path == "/favicon.ico")
    return WebFile{"favicon.svg", "image/svg+xml"};
  return std::nullopt;
}

std::optional<std::string> readWebFile(const std::string& root, const std::string& name) {
  std::ifstream in(root + "/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}
