// The Icom script harvex.scr: line layout, header, capture blocks, trailer, no-news script.
#ifndef HARVEX_SCRIPT_SCRIPT_H_
#define HARVEX_SCRIPT_SCRIPT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace harvex {

/// The column in which the last character of a right-aligned comment stands.
inline constexpr std::uint16_t kLineWidth = 80;

/// The least number of spaces between a command and its comment.
inline constexpr std::uint16_t kCommentGap = 3;

/// Conference blocks written so far in this run.
extern std::uint16_t conferenceCaptureCount;

/// The text of a line with the comment right-aligned to the width, at least gap spaces
/// after the command; the comment is cut to fit, the command never. A command too long to
/// leave room for any comment is followed by the gap alone.
std::string alignedLine(std::string_view command, std::string_view comment, std::uint16_t width,
                        std::uint16_t gap);

/// Writes alignedLine and the line end (CR LF) at the end of a script's text.
void writeAlignedLine(std::string& script, std::string_view command, std::string_view comment,
                      std::uint16_t width, std::uint16_t gap);

/// The command that shows one bulletin: the lcmd template with the bulletin at its "%".
std::string captureCommand(std::string_view lcmd, std::string_view bulletin);

/// The command that changes to a conference: the facc template with the conference at its
/// "%", or the template unchanged when it holds no "%".
std::string conferenceCommand(std::string_view facc, std::string_view conference);

/// The name and extension of the capture file's path (8 and 4 characters at most), as the
/// trailer re-opens it; drive and directory are dropped.
std::string captureFileNamePart(std::string_view capfile);

/// Begins a new script with the header. Each section below adds its lines to the script,
/// which goes into the script's temporary file a block at a time; the last one (the
/// trailer, or the no-news script alone) puts it in place of the script file. A script that
/// cannot be put there leaves the one-line script "exit 0" in its place, and the program
/// ends with status 1 and the message that says what to mend.
void writeScriptHeader();

/// The lines that the sections have added and that have not yet gone into the script's
/// file; after the last section, those that went with it.
const std::string& composedScript();

/// Adds the capture block of one bulletin of the main board.
void writeBulletinCapture(std::string_view bulletin);

/// Adds one conference block for every include entry that holds a colon, in order.
void writeConferenceCaptures(std::string_view include);

/// Adds the block that captures one bulletin of another conference, and counts it.
void writeConferenceCapture(std::string_view conference, std::string_view bulletin);

/// Adds the trailer (re-open the capture file, stamp the count, and the ERROR section) and
/// puts the finished script in place of the script file.
void writeScriptTrailer();

/// Puts in place of the script file the short script that stamps that nothing was new.
void writeNoNewsScript();

}  // namespace harvex

#endif  // HARVEX_SCRIPT_SCRIPT_H_
