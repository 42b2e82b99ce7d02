// The files of the viewer page. Only the names listed here are ever served,
// so no request path can reach another file of the machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct WebFile {
  std::string name;         // file name inside the web root
  std::string contentType;  // MIME type with charset
};

// The page file that answers a request target ("/" is the page itself), or
// none. The query part of the target is ignored.
std::optional<WebFile> webFileFor(std::string_view target);

// The whole content of `name` inside `root`, or none when it cannot be read.
std::optional<std::string> readWebFile(const std::string& root, const std::string& name);
