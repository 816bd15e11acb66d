// Fuzz target: the bulletin set from any new-bulletin list, include and exclude values.
#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "fuzz_input.h"
#include "select/bulletinset.h"

using harvex::fuzz::require;

namespace {

std::set<std::string> entriesOf(std::string_view list) {
  std::set<std::string> entries;
  for (const std::string_view entry : harvex::splitEntries(list))
    entries.emplace(entry);
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  // Byte 0, bit 0: the board gave a new-bulletin list; then, cut at NUL bytes, that list,
  // the include and the exclude value.
  const auto parts = harvex::fuzz::partsOf(harvex::fuzz::bytesOf(data + 1, size - 1), 3);
  const std::optional<std::string> newList =
      data[0] & 1 ? std::optional<std::string>(parts[0]) : std::nullopt;
  const std::string_view include = parts[1];
  const std::string_view exclude = parts[2];

  harvex::BulletinSet set;
  const bool full = harvex::fillBulletinSet(set, newList, include, exclude);
  require(full == (!set.members.empty() || !include.empty()));

  const std::set<std::string> fromBoard = newList ? entriesOf(*newList) : std::set<std::string>();
  std::set<std::string> included;
  for (const std::string& entry : entriesOf(include)) {
    if (entry.find(':') == std::string::npos)
      included.insert(entry);
  }
  const std::set<std::string> excluded = entriesOf(exclude);

  // Walked in ascending order of unsigned bytes, each member once, none empty or with a
  // space, none excluded, and a member from the board's list only when it is safe.
  const std::string* previous = nullptr;
  for (const std::string& member : set.members) {
    if (previous != nullptr) {
      require(std::lexicographical_compare(
          previous->begin(), previous->end(), member.begin(), member.end(), [](char a, char b) {
            return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
          }));
    }
    previous = &member;
    require(!member.empty() && member.find(' ') == std::string::npos);
    require(!excluded.contains(member));
    require(included.contains(member) ||
            (fromBoard.contains(member) && harvex::isSafeBoardEntry(member)));
  }
  // Nothing that should be there is missing.
  for (const std::string& entry : included)
    require(excluded.contains(entry) || set.members.contains(entry));
  for (const std::string& entry : fromBoard) {
    if (harvex::isSafeBoardEntry(entry))
      require(excluded.contains(entry) || set.members.contains(entry));
  }
  // The safety rule itself: no quote, backslash, slash or control byte but the tab.
  for (const std::string& member : set.members) {
    if (included.contains(member))
      continue;
    require(std::none_of(member.begin(), member.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return c == '"' || c == '\\' || c == '/' || (byte < 32 && c != '\t') || byte == 127;
    }));
  }
  return 0;
}
