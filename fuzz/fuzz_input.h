// Helpers shared by the libFuzzer targets: taking one input apart and reading it as a file.
#ifndef HARVEX_FUZZ_FUZZ_INPUT_H_
#define HARVEX_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace harvex::fuzz {

/// The input's bytes as a view.
inline std::string_view bytesOf(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// The input cut at every NUL byte into exactly count parts; parts that the input lacks are
/// empty, and the last part keeps any further NUL bytes.
inline std::vector<std::string_view> partsOf(std::string_view input, std::size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const std::size_t cut = input.find('\0');
    parts.push_back(input.substr(0, cut));
    input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  }
  parts.push_back(input);
  return parts;
}

/// A stream that reads the bytes from memory; the bytes must outlive it.
inline std::FILE* memoryFile(std::string_view bytes) {
  // fmemopen takes no null buffer, which an empty view may hold.
  static char none;
  char* buffer = bytes.empty() ? &none : const_cast<char*>(bytes.data());
  std::FILE* file = fmemopen(buffer, bytes.size(), "rb");
  if (file == nullptr)
    std::abort();
  return file;
}

/// Ends the run with a crash that libFuzzer reports, keeping the input, when a property fails.
inline void require(bool holds) {
  if (!holds)
    std::abort();
}

}  // namespace harvex::fuzz

#endif  // HARVEX_FUZZ_FUZZ_INPUT_H_
