// Fuzz target: the block search of the capture file must give what the line rule gives.
#include <optional>
#include <string>

#include "config/textfile.h"
#include "fuzz_input.h"
#include "select/newbulletins.h"

using harvex::fuzz::require;

namespace {

// Sizes that put block ends at every kind of place: single bytes, around the longest piece
// and its neighbours, and the sizes the program reads with on the hosts.
const std::size_t kBlockSizes[] = {1,  2,   3,   5,    16,   98,
                                   99, 100, 101, 2048, 4096, harvex::kReadBlockSize};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Byte 0: the length of the marker, which may hold any byte; then the marker and the
  // capture file.
  if (size == 0)
    return 0;
  const std::string_view rest = harvex::fuzz::bytesOf(data + 1, size - 1);
  const std::string_view marker = rest.substr(0, data[0]);
  const std::string_view file = rest.substr(marker.size());

  harvex::TextFile text;
  text.file = harvex::fuzz::memoryFile(file);
  const std::optional<std::string> expected = harvex::searchLinesForMarker(text, marker);
  harvex::closeTextFile(text);

  for (const std::size_t blockSize : kBlockSizes) {
    std::FILE* stream = harvex::fuzz::memoryFile(file);
    require(harvex::searchFileForMarker(stream, marker, blockSize) == expected);
    std::fclose(stream);
  }
  return 0;
}
