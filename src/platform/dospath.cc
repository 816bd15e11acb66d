// Splitting and joining DOS paths; the same rules on every host.
#include <cctype>

#include "platform/dosnames.h"

namespace harvex {

DosPath splitDosPath(std::string_view path) {
  DosPath parts;
  std::string_view rest = path;
  if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
    parts.drive = rest.substr(0, 2);
    rest.remove_prefix(2);
  }
  const std::size_t lastSep = rest.find_last_of("\\/");
  if (lastSep != std::string_view::npos) {
    parts.dir = rest.substr(0, lastSep + 1);
    rest.remove_prefix(lastSep + 1);
  }
  // "." and ".." name directories, not files, even when nothing follows them.
  if (rest == "." || rest == "..") {
    parts.dir += rest;
    return parts;
  }
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) {
    parts.name = rest;
  } else {
    parts.name = rest.substr(0, dot);
    parts.ext = rest.substr(dot);
  }
  return parts;
}

std::string joinDosPath(const DosPath& parts) {
  std::string path = parts.drive + parts.dir;
  // A directory split off as "." or ".." has no separator of its own; without one the
  // name would run into it ("..harvex.ini").
  const bool named = !parts.name.empty() || !parts.ext.empty();
  if (named && !parts.dir.empty() && parts.dir.back() != '\\' && parts.dir.back() != '/')
    path += '\\';
  return path + parts.name + parts.ext;
}

}  // namespace harvex
