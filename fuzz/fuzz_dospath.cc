// Fuzz target: splitting a DOS path gives parts that join to the same path, each of its kind.
#include <string>

#include "fuzz_input.h"
#include "platform/dosnames.h"

using harvex::fuzz::require;

namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path = harvex::fuzz::bytesOf(data, size);
  const harvex::DosPath parts = harvex::splitDosPath(path);
  require(harvex::joinDosPath(parts) == path);

  require(parts.drive.empty() || (parts.drive.size() == 2 && parts.drive[1] == ':'));
  // The directory ends in a separator, or in the "." or ".." that ends the path.
  if (!parts.dir.empty() && !isSeparator(parts.dir.back())) {
    require(parts.name.empty() && parts.ext.empty());
    require(parts.dir.ends_with("/.") || parts.dir.ends_with("\\.") || parts.dir == "." ||
            parts.dir.ends_with(".."));
  }
  const std::string file = parts.name + parts.ext;
  require(file.find_first_of("\\/") == std::string::npos);
  require(parts.ext.empty() ||
          (parts.ext[0] == '.' && parts.ext.find('.', 1) == std::string::npos));
  require(!parts.ext.empty() || parts.name.find('.') == std::string::npos);
  return 0;
}
