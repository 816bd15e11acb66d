// Writing harvex.scr section by section: the sections put the script's lines together in
// memory and send them into the script's temporary file a block at a time, and the last
// one puts the whole script in place.
#include "script/script.h"

#include <string>
#include <vector>

#include "base/version.h"
#include "config/config.h"
#include "platform/dosnames.h"
#include "platform/files.h"
#include "select/bulletinset.h"

namespace harvex {

std::uint16_t conferenceCaptureCount = 0;

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr char kPlaceMark = '%';
constexpr char kConferenceMark = ':';
constexpr std::size_t kNameLength = 8;
constexpr std::size_t kExtensionLength = 4;  // the dot and three characters
constexpr std::size_t kPathLength = 80;

constexpr std::string_view kFilePrefix = "BLT-";
constexpr std::string_view kMainConference = "0";
constexpr std::string_view kTitle = "; Harvex " HARVEX_VERSION " - Bulletin Capture Script ";
constexpr std::string_view kKludgeComment = "; Keep bashing away until I get what I want ";
constexpr std::string_view kBulletinPromptComment = "; Wait for the bulletin prompt ";
constexpr std::string_view kSendSpace = "send \" \"";
constexpr std::string_view kDummyWait = "waitfor \"$$$DUMMY$$$\" 10 ";

// The lines that the sections have put together and not yet sent into the script's file.
// Only the last section puts the script in place, so that Icom never finds a script
// without its ending; a script of any length takes no more memory than a block.
std::string scriptText;

void sendFullBlock() {
  if (scriptText.size() < kWriteBlockSize)
    return;
  writeScript(scriptText);
  scriptText.clear();
}

// Each section adds its lines to the script held in memory.
void put(std::string_view text) {
  scriptText += text;
  scriptText += kLineEnd;
  sendFullBlock();
}

void put(std::string_view command, std::string_view comment) {
  writeAlignedLine(scriptText, command, comment, kLineWidth, kCommentGap);
  sendFullBlock();
}

std::string quoted(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 2);
  result += '"';
  result += text;
  result += '"';
  return result;
}

// A loop that sends a space once per wait for a text no board sends, so that the board
// keeps talking until one of the armed triggers fires.
void putKludgeLoop(const std::string& label) {
  put(label + ":", kKludgeComment);
  put(kSendSpace);
  put(std::string(kDummyWait) + label);
}

// The pieces of a template between its "%" signs; a run of them cuts once, and no piece is
// empty.
std::vector<std::string_view> templatePieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t at = text.find_first_not_of(kPlaceMark);
  while (at != std::string_view::npos) {
    const std::size_t stop = text.find(kPlaceMark, at);
    pieces.push_back(text.substr(at, stop == std::string_view::npos ? stop : stop - at));
    at = stop == std::string_view::npos ? stop : text.find_first_not_of(kPlaceMark, stop);
  }
  return pieces;
}

std::string_view pieceAt(const std::vector<std::string_view>& pieces, std::size_t i) {
  return i < pieces.size() ? pieces[i] : std::string_view();
}

void putTitle() {
  put(";");
  put(std::string(kTitle) + kAuthorCredit);
  put(std::string("; ") + kLicenceNotice);
  put(";");
}

// The lines that capture one bulletin at the bulletin prompt, shared by the plain and the
// conference blocks; labels end in the suffix.
void putCaptureLines(std::string_view fileName, std::string_view bulletin,
                     std::string_view suffix) {
  const CaptureConfig& c = captureConfig;
  const std::string label(suffix);
  put("capture " + quoted(fileName), "; Capture bulletin #" + std::string(bulletin) + " ");
  put("send " + quoted(captureCommand(c.lcmd, bulletin)), "; Send the capture command ");
  put("");
  put("CAPTURE_LOOP_" + label + ":", "; Handle any more prompts if necessary ");
  put("when");
  put("when " + quoted(c.morp) + " DELAY_" + label);
  put("waitfor " + quoted(c.bltp) + " " + c.timeout + " ERROR", kBulletinPromptComment);
  put("goto CARRY_ON_" + label);
  put("");
  put("DELAY_" + label + ":", "; A short delay loop ");
  put("delay " + c.delay);
  put("send " + quoted(c.nomc));
  put("goto CAPTURE_LOOP_" + label);
  put("");
  put("CARRY_ON_" + label + ":", "; Close the bulletin and carry on ");
  put("capclose");
  put("");
}

}  // namespace

const std::string& composedScript() {
  return scriptText;
}

std::string alignedLine(std::string_view command, std::string_view comment, std::uint16_t width,
                        std::uint16_t gap) {
  std::string line(command);
  // A command is never cut: one that leaves no room for a comment keeps the gap alone.
  if (command.size() + gap >= width)
    return line.append(gap, ' ');
  const std::string_view kept = comment.substr(0, width - gap - command.size());
  line.append(width - command.size() - kept.size(), ' ');
  return line.append(kept);
}

void writeAlignedLine(std::string& script, std::string_view command, std::string_view comment,
                      std::uint16_t width, std::uint16_t gap) {
  script += alignedLine(command, comment, width, gap);
  script += kLineEnd;
}

std::string captureCommand(std::string_view lcmd, std::string_view bulletin) {
  const auto pieces = templatePieces(lcmd);
  std::string command;
  if (!lcmd.empty() && lcmd.front() == kPlaceMark) {
    command = std::string(bulletin) + std::string(pieceAt(pieces, 0));
    command += pieceAt(pieces, 1);
  } else {
    command = std::string(pieceAt(pieces, 0)) + std::string(bulletin);
    command += pieceAt(pieces, 1);
  }
  return command;
}

std::string conferenceCommand(std::string_view facc, std::string_view conference) {
  if (facc.find(kPlaceMark) == std::string_view::npos)
    return std::string(facc);
  const auto pieces = templatePieces(facc);
  if (facc.front() == kPlaceMark)
    return std::string(conference) + std::string(pieceAt(pieces, 0));
  return std::string(pieceAt(pieces, 0)) + std::string(conference) +
         std::string(pieceAt(pieces, 1));
}

std::string captureFileNamePart(std::string_view capfile) {
  const std::size_t start = capfile.find_first_not_of(' ');
  const std::string_view path =
      start == std::string_view::npos ? std::string_view() : capfile.substr(start, kPathLength);
  const DosPath parts = splitDosPath(path);
  return parts.name.substr(0, kNameLength) + parts.ext.substr(0, kExtensionLength);
}

void writeScriptHeader() {
  const CaptureConfig& c = captureConfig;
  scriptText.clear();
  beginScript();
  putTitle();
  put("");
  put("capclose", "; Close " + c.capfile + " ");
  put("");
  put("START:", "; I assume we're at a recognizable prompt ");
  put("when");
  if (!c.mnap.empty())
    put("when " + quoted(c.mnap) + " BEGIN", "; We're at the main board prompt ");
  if (!c.mnbp.empty())
    put("when " + quoted(c.mnbp) + " " + quoted(c.lnbc), "; We're in a conference ");
  if (!c.mmnp.empty())
    put("when " + quoted(c.mmnp) + " " + quoted(c.lmmc), "; We're in a mail door ");
  if (!c.bmnp.empty())
    put("when " + quoted(c.bmnp) + " " + quoted(c.lbmc), "; We're in a bank door ");
  put("");
  putKludgeLoop("START_KLUDGE_LOOP");
  put("");
  put("BEGIN:");
  put("send " + quoted(c.bcmd), "; Send the bulletin command ");
  put("when");
  put("waitfor " + quoted(c.bltp) + " 60 ERROR", kBulletinPromptComment);
  put("");
}

void writeBulletinCapture(std::string_view bulletin) {
  putCaptureLines(
      std::string(kFilePrefix) + std::string(kMainConference) + "." + std::string(bulletin),
      bulletin, bulletin);
}

void writeConferenceCaptures(std::string_view include) {
  for (std::string_view entry : splitEntries(include)) {
    const std::size_t colon = entry.find(kConferenceMark);
    if (colon != std::string_view::npos)
      writeConferenceCapture(entry.substr(0, colon), entry.substr(colon + 1));
  }
}

void writeConferenceCapture(std::string_view conference, std::string_view bulletin) {
  const CaptureConfig& c = captureConfig;
  ++conferenceCaptureCount;
  const std::string label = std::string(conference) + "_" + std::string(bulletin);
  const std::string change = conferenceCommand(c.facc, conference);
  put("", "; Conference specific bulletin capture ");
  put("when");
  if (!change.empty()) {
    put("when " + quoted(c.mnap) + " " + quoted(change),
        "; Change to Conference #" + std::string(conference) + " ");
  }
  if (!c.scap.empty())
    put("when " + quoted(c.scap) + " " + quoted(c.scac),
        "; Handle a scan message prompt if necessary ");
  if (!c.paup.empty())
    put("when " + quoted(c.paup) + " " + quoted(c.pauc), "; Handle a pause prompt if necessary ");
  put("when " + quoted(c.mnbp) + " CAPTURE_" + label, "; Prepare to capture the bulletin ");
  put("");
  putKludgeLoop("KLUDGE_LOOP_" + label);
  put("");
  put("CAPTURE_" + label + ":");
  put("");
  put("send " + quoted(c.bcmd), "; Send the bulletin command ");
  put("when");
  put("waitfor " + quoted(c.bltp) + " 60 ERROR", kBulletinPromptComment);
  put("");
  putCaptureLines(std::string(kFilePrefix) + std::string(conference) + "." + std::string(bulletin),
                  bulletin, label);
  put("when");
  put("when " + quoted(c.mnbp) + " " + quoted(c.lnbc), "; Get back to the main board prompt ");
  put("when " + quoted(c.mnap) + " FINISH_" + label, "; We're back at the main board prompt ");
  put("");
  putKludgeLoop("ANOTHER_KLUDGE_LOOP_" + label);
  put("");
  put("FINISH_" + label + ":");
  put("");
}

void writeScriptTrailer() {
  const std::string fileName = captureFileNamePart(captureConfig.capfile);
  const std::size_t count = bulletinSet.members.size() + conferenceCaptureCount;
  put("capture " + quoted(fileName), "; Re-open " + fileName + " ");
  put("");
  put("", "; Log the successful capture ");
  put("stamp \"Harvex V " HARVEX_VERSION " by Tarnwick captured " + std::to_string(count) +
      " bulletin(s).\"");
  put("exit 0", "; Return success ");
  put("");
  put("ERROR:", "; We end up here if something went wrong ");
  put("stamp \"Harvex V " HARVEX_VERSION " by Tarnwick was a whopping failure!\"");
  put("stamp \"It's a good thing I'm not paying for this junk!!!\"");
  put("exit 0", "; Return success status to keep Icom from exiting ");
  writeScript(scriptText);
  finishScript();
}

void writeNoNewsScript() {
  scriptText.clear();
  putTitle();
  put("stamp \"Harvex V " HARVEX_VERSION " by Tarnwick didn't find any new bulletins.\"");
  put("exit 0");
  replaceScript(scriptText);
}

}  // namespace harvex
