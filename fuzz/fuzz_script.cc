// Fuzz target: the script's line layout, command templates and capture file name on any values.
#include <algorithm>
#include <string>

#include "fuzz_input.h"
#include "script/script.h"

using harvex::fuzz::require;

namespace {

constexpr char kPlaceMark = '%';

// A filled template: the text before the template's first "%", the value, then text that
// continues the template with its "%" signs taken out; nothing else.
void checkFilled(std::string_view pattern, std::string_view value, const std::string& filled) {
  std::string plain(pattern);
  std::erase(plain, kPlaceMark);
  if (pattern.find(kPlaceMark) == std::string_view::npos) {
    require(filled.starts_with(pattern) && filled.substr(pattern.size()) == value);
    return;
  }
  const std::string before(pattern.substr(0, pattern.find(kPlaceMark)));
  require(filled.starts_with(before + std::string(value)));
  const std::string after = filled.substr(before.size() + value.size());
  require(plain.starts_with(before + after));
}

void checkAligned(std::string_view command, std::string_view comment, std::uint16_t width,
                  std::uint16_t gap) {
  const std::string line = harvex::alignedLine(command, comment, width, gap);
  require(line.starts_with(command));
  const std::string_view rest = std::string_view(line).substr(command.size());
  if (command.size() + gap >= width) {
    require(rest == std::string(gap, ' '));
    return;
  }
  // The comment ends in the last column, is cut only when it does not fit, and the gap
  // before it is all spaces.
  require(line.size() == width);
  const std::size_t room = width - gap - command.size();
  const std::size_t kept = std::min(comment.size(), room);
  require(rest.substr(rest.size() - kept) == comment.substr(0, kept));
  const std::string_view spaces = rest.substr(0, rest.size() - kept);
  require(spaces.size() >= gap && spaces.find_first_not_of(' ') == std::string_view::npos);
}

void checkNamePart(std::string_view capfile) {
  const std::string part = harvex::captureFileNamePart(capfile);
  require(part.find_first_of("\\/") == std::string::npos);
  const std::size_t dot = part.rfind('.');
  if (dot == std::string::npos) {
    require(part.size() <= 8);
  } else {
    require(dot <= 8 && part.size() - dot <= 4);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4)
    return 0;
  // Width and gap as two little-endian 16-bit numbers; then, cut at NUL bytes, the command,
  // the comment, a template, the value put into it, and a capture file path.
  const auto width = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  const auto gap = static_cast<std::uint16_t>(data[2] | data[3] << 8);
  const auto parts = harvex::fuzz::partsOf(harvex::fuzz::bytesOf(data + 4, size - 4), 5);

  checkAligned(parts[0], parts[1], width, gap);
  checkAligned(parts[0], parts[1], harvex::kLineWidth, harvex::kCommentGap);
  checkFilled(parts[2], parts[3], harvex::captureCommand(parts[2], parts[3]));
  const std::string conference = harvex::conferenceCommand(parts[2], parts[3]);
  if (parts[2].find(kPlaceMark) == std::string_view::npos)
    require(conference == parts[2]);
  else
    checkFilled(parts[2], parts[3], conference);
  checkNamePart(parts[4]);
  return 0;
}
