// Filling the set of bulletins to capture from the new list, include and exclude.
#include "select/bulletinset.h"

#include <algorithm>

#include "config/config.h"
#include "select/newbulletins.h"

namespace harvex {

BulletinSet bulletinSet;

namespace {

constexpr char kConferenceMark = ':';
constexpr unsigned char kFirstPrintable = 32;
constexpr unsigned char kDelete = 127;

}  // namespace

std::vector<std::string_view> splitEntries(std::string_view list) {
  std::vector<std::string_view> entries;
  std::size_t at = list.find_first_not_of(' ');
  while (at != std::string_view::npos) {
    const std::size_t stop = list.find(' ', at);
    entries.push_back(list.substr(at, stop == std::string_view::npos ? stop : stop - at));
    at = stop == std::string_view::npos ? stop : list.find_first_not_of(' ', stop);
  }
  return entries;
}

void addBulletin(BulletinSet& set, std::string_view identifier) {
  removeBulletin(set, identifier);
  set.members.emplace(identifier);
}

void removeBulletin(BulletinSet& set, std::string_view identifier) {
  const auto found = set.members.find(std::string(identifier));
  if (found != set.members.end())
    set.members.erase(found);
}

bool isSafeBoardEntry(std::string_view entry) {
  // The board writes this list: a quote or a path separator in it would break the
  // script's quoting or make Icom capture outside its capture directory.
  return std::none_of(entry.begin(), entry.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '"' || c == '\\' || c == '/' || (byte < kFirstPrintable && c != '\t') ||
           byte == kDelete;
  });
}

bool fillBulletinSet(BulletinSet& set, const std::optional<std::string>& newList,
                     std::string_view include, std::string_view exclude) {
  if (newList) {
    for (std::string_view entry : splitEntries(*newList)) {
      if (isSafeBoardEntry(entry))
        addBulletin(set, entry);
    }
  }
  // Entries with a colon name a bulletin of another conference; the conference captures
  // take them from the include value itself.
  for (std::string_view entry : splitEntries(include)) {
    if (entry.find(kConferenceMark) == std::string_view::npos)
      addBulletin(set, entry);
  }
  for (std::string_view entry : splitEntries(exclude))
    removeBulletin(set, entry);
  return !set.members.empty() || !include.empty();
}

bool buildBulletinSet() {
  return fillBulletinSet(bulletinSet, newBulletinList, captureConfig.include,
                         captureConfig.exclude);
}

}  // namespace harvex
