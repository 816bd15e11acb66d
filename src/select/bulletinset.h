// The set of main-board bulletins that the script captures, and how it is filled.
#ifndef HARVEX_SELECT_BULLETINSET_H_
#define HARVEX_SELECT_BULLETINSET_H_

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace harvex {

/// Bulletin identifiers without repeats, walked in ascending order of their bytes taken as
/// unsigned values (so "10" comes before "2", and "05" and "5" are both members).
struct BulletinSet {
  std::set<std::string> members;  // std::string compares its bytes as unsigned char
};

/// The bulletins of this run, filled once by buildBulletinSet.
extern BulletinSet bulletinSet;

/// Splits a list at spaces only; runs of spaces separate like one, and no entry is empty.
std::vector<std::string_view> splitEntries(std::string_view list);

/// Puts an identifier into the set: any equal member is removed, then the identifier added.
void addBulletin(BulletinSet& set, std::string_view identifier);

/// Takes the member equal to the identifier out of the set; does nothing when there is none.
void removeBulletin(BulletinSet& set, std::string_view identifier);

/// Whether an entry of the board's new-bulletin list may become a file name, a label and a
/// quoted script text: false when it holds a double quote, a backslash, a slash, or a
/// control character other than the tab.
bool isSafeBoardEntry(std::string_view entry);

/// Fills the set from the new-bulletin list (unsafe entries passed over), the include
/// entries without a colon, and then takes out the exclude entries. Returns true when the
/// full script is to be written: the set has a member or the include value is not empty.
bool fillBulletinSet(BulletinSet& set, const std::optional<std::string>& newList,
                     std::string_view include, std::string_view exclude);

/// Fills bulletinSet from newBulletinList and the include and exclude values of this run;
/// returns true when the full script is to be written, false for the no-news script.
bool buildBulletinSet();

}  // namespace harvex

#endif  // HARVEX_SELECT_BULLETINSET_H_
