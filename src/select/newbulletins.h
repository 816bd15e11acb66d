// The new-bulletin line of the capture file: the text that follows the search marker.
#ifndef HARVEX_SELECT_NEWBULLETINS_H_
#define HARVEX_SELECT_NEWBULLETINS_H_

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "config/textfile.h"
#include "platform/dosnames.h"

namespace harvex {

/// The text after the srch marker on the first line of the capture file that holds it;
/// none when no line holds it.
extern std::optional<std::string> newBulletinList;

/// Sets newBulletinList from the capture file named by capfile and the srch marker. An
/// empty marker, a file that cannot be opened and a file without the marker give none.
void findNewBulletins();

/// Reads the text file line by line (99-character pieces, carriage returns dropped,
/// Ctrl-Z ending the file) and returns what follows the marker's first occurrence in the
/// first piece that holds it; none when no piece does.
std::optional<std::string> searchLinesForMarker(TextFile& text, std::string_view marker);

/// Gives exactly what searchLinesForMarker gives for a file read from its current position,
/// but reads the file in blocks of the given size and looks at single bytes only around the
/// places where the marker may stand. Memory use does not depend on the size of the file.
std::optional<std::string> searchFileForMarker(std::FILE* file, std::string_view marker,
                                               std::size_t blockSize = kScanBlockSize);

}  // namespace harvex

#endif  // HARVEX_SELECT_NEWBULLETINS_H_
