// Setup mode: finds and checks Icom's INI and the board's BIF, and writes the configuration
// file from their key lines and the fixed defaults.
#include "setup/setup.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/fault.h"
#include "config/config.h"
#include "config/textfile.h"
#include "platform/dosnames.h"
#include "platform/files.h"

namespace harvex {

namespace {

constexpr std::string_view kBifTag = "IBIF";
constexpr std::string_view kIniTag = "IINI";
constexpr const char* kDefaultConfigName = "harvex.ini";
constexpr const char* kDefaultIniName = "icom.ini";
constexpr const char* kBifDirectory = "BIF\\";
constexpr int kConfigNameArgumentCount = 4;
constexpr int kIniNameArgumentCount = 5;
// The configuration is written under this name beside its own until it is complete.
constexpr std::string_view kConfigTempName = "HRVXINI.$$$";

// The board's keys that are copied, in the order they stand in a BIF after desc, on either
// side of the mnam line, which is read but never written.
constexpr const char* kBifKeysBeforeMnam[] = {"scac", "pauc", "nomc", "scap",
                                              "paup", "morp", "mnap", "mnbp"};
constexpr const char* kBifKeysAfterMnam[] = {"lmmc", "mmnp", "facc", "lbmc", "bmnp"};

// The lines that are the same for every board: the version opens the file, lnbc follows
// mnbp, the rest close the file.
constexpr const char* kVersionKeyLine = "version=\"1.5\"";
constexpr const char* kLeaveConferenceLine = "lnbc=\"A\"";
constexpr const char* kClosingLines[] = {
    "srch=\"New Bulletin(s):\"",
    "bcmd=\"B Q\"",
    "bltp=\"List Command?\"",
    "lcmd=\"% NS\"",
    "include=\"5\"",
    "exclude=\"2 4\"",
    "delay=\"20\"",
    "timeout=\"600\"",
};

bool hasTag(const std::string& line, std::string_view tag) {
  return std::string_view(line).substr(0, tag.size()) == tag;
}

// The files of one setup run; the configuration file is written under a temporary name
// from its creation until it is complete and takes its own name, or is removed.
struct SetupFiles {
  std::string bifName;  // as typed, for the messages
  std::string configName;
  std::string iniName;
  TextFile bif;
  TextFile ini;
  PendingDosFile config;
};

// A half-written configuration file would stop every later setup, so it never has its
// name: every fault after its creation closes the three files and removes the temporary
// file before the message.
[[noreturn]] void abandonConfig(SetupFiles& files, const std::vector<std::string>& lines) {
  closeTextFile(files.ini);
  closeTextFile(files.bif);
  discardPendingDosFile(files.config);
  failWithMessage(lines);
}

// The message of a configuration that cannot be created; `why` says which of its causes
// it was, where that is known.
[[noreturn]] void failToCreate(SetupFiles& files, const std::vector<std::string>& why = {}) {
  std::vector<std::string> lines = {
      "I either can't create " + files.configName + " or it already exists.",
      "Please delete or rename " + files.configName + " and try again."};
  lines.insert(lines.end(), why.begin(), why.end());
  abandonConfig(files, lines);
}

[[noreturn]] void failToWrite(SetupFiles& files) {
  abandonConfig(
      files, {"Cannot write " + files.configName + " completely.",
              "Please check that the disk has room for " + files.configName + " and try again."});
}

void writeConfigLine(SetupFiles& files, std::string_view line) {
  if (!writeTextLine(files.config.file, line))
    failToWrite(files);
}

// Copies the next line of the source that begins with the key, exactly as read; a key that
// is not found leaves its place out, and the end-of-file check that follows removes the file.
bool copyKeyLine(SetupFiles& files, TextFile& source, std::string_view key) {
  if (!findKeyLine(source, key))
    return false;
  writeConfigLine(files, source.line);
  return true;
}

void openBif(SetupFiles& files) {
  // A board file is looked for as typed, then in the BIF directory below the current one.
  requireReachableDrive(files.bifName);
  if (!openTextFile(files.bif, files.bifName) &&
      !openTextFile(files.bif, kBifDirectory + files.bifName)) {
    failWithMessage({"Cannot find " + files.bifName + ".",
                     "Please check the location of this BIF file and try again.",
                     "Harvex looked for the BIF by that name here and in BIF.",
                     driveLine(files.bifName)});
  }
  readTextLine(files.bif);
  if (!hasTag(files.bif.line, kBifTag)) {
    closeTextFile(files.bif);
    failWithMessage(
        {files.bifName + " does not appear to be a valid BIF.",
         "Please check to see that " + files.bifName + " is a valid BIF file and try again."});
  }
}

void openIni(SetupFiles& files) {
  requireReachableDrive(files.iniName);
  if (!openTextFile(files.ini, files.iniName)) {
    closeTextFile(files.bif);
    // The INI is the third name typed: a configuration's name typed in its place is seen
    // as such.
    failWithMessage({"Cannot find " + files.iniName + ".",
                     "Please check the location of this INI file and try again.",
                     "Harvex looked for Icom's INI file by that name in this folder.",
                     driveLine(files.iniName)});
  }
  readTextLine(files.ini);
  if (!hasTag(files.ini.line, kIniTag)) {
    closeTextFile(files.ini);
    closeTextFile(files.bif);
    failWithMessage(
        {files.iniName + " does not appear to be a valid INI file.",
         "Please check to see that " + files.iniName + " is a valid INI file and try again."});
  }
}

// The folder of a name as typed, for the messages: its drive and directory without the
// separator at their end (a root keeps its own), or "." for a name without one.
std::string folderAsTyped(const std::string& name) {
  const DosPath parts = splitDosPath(name);
  std::string dir = parts.dir;
  if (dir.size() > 1)
    dir.pop_back();
  const std::string folder = parts.drive + dir;
  return folder.empty() ? "." : folder;
}

// Whether the file at that name is Icom's own INI: the name given for the configuration
// may be the INI's, typed where the usage line puts the configuration.
bool isIcomIni(const std::string& name) {
  TextFile file;
  if (!openTextFile(file, name))
    return false;
  readTextLine(file);
  closeTextFile(file);
  return hasTag(file.line, kIniTag);
}

// What the user may mend where the folder cannot take the configuration's name.
std::vector<std::string> whyNotCreated(const SetupFiles& files, CreateRefusal refusal) {
  const std::string& name = files.configName;
  switch (refusal) {
    case CreateRefusal::kNameTaken: {
      // The spelling is the entry's own name, compared with the name as typed, not with
      // the folders before it.
      const DosPath parts = splitDosPath(name);
      if (files.config.takenBy != parts.name + parts.ext)
        return {name + " is already there, spelled " + files.config.takenBy + "."};
      return {name + " is already there."};
    }
    case CreateRefusal::kNoFolder:
      return {"The folder " + folderAsTyped(name) + " does not exist.", driveLine(name)};
    case CreateRefusal::kFolderNotWritable:
      return {"You may not write in the folder " + folderAsTyped(name) + "."};
    case CreateRefusal::kEmptyName:
      return {"The name is empty."};
    case CreateRefusal::kNameTooLong:
      return {"The name is longer than the folder can hold."};
    case CreateRefusal::kDroppedEnd:
      return {"DOS and Windows drop a dot or a space at the end of a name."};
    case CreateRefusal::kHostName:
      return {"Windows keeps that name for a device or cannot hold it."};
    case CreateRefusal::kNone:
    case CreateRefusal::kTemporaryHeld:
    case CreateRefusal::kIncomplete:
      break;
  }
  return {};
}

void createConfig(SetupFiles& files) {
  // An existing configuration file may hold the user's own edits: it is never replaced.
  requireReachableDrive(files.configName);
  const CreateRefusal refusal =
      createPendingDosFile(files.config, files.configName, kConfigTempName);
  if (refusal == CreateRefusal::kIncomplete)
    failToWrite(files);
  // Icom's INI typed where the configuration's name goes holds all of the user's settings
  // for Icom: the block must not tell them to delete it.
  if (refusal == CreateRefusal::kNameTaken && isIcomIni(files.configName)) {
    abandonConfig(files, {"I either can't create " + files.configName + " or it already exists.",
                          files.configName + " is an Icom INI file: do not delete it.",
                          "Name the configuration before Icom's INI, as harvex /h shows."});
  }
  if (refusal != CreateRefusal::kNone)
    failToCreate(files, whyNotCreated(files, refusal));
}

}  // namespace

std::string capturePattern(std::string_view capfile) {
  const DosPath parts = splitDosPath(capfile);
  std::string pattern = parts.drive + parts.dir;
  if (!parts.dir.empty() && parts.dir.back() != '\\' && parts.dir.back() != '/')
    pattern += '\\';
  return pattern + "BLT-*.*";
}

std::string packetLabel(std::string_view packetName) {
  return std::string(packetName.substr(0, packetName.find('.')));
}

void runSetup(int argumentCount, const char* bifName, const char* configName, const char* iniName) {
  SetupFiles files;
  files.bifName = bifName;
  files.configName = argumentCount >= kConfigNameArgumentCount && configName != nullptr
                         ? configName
                         : kDefaultConfigName;
  files.iniName =
      argumentCount >= kIniNameArgumentCount && iniName != nullptr ? iniName : kDefaultIniName;

  openBif(files);
  openIni(files);
  createConfig(files);
  writeConfigLine(files, kConfigTag);
  writeConfigLine(files, kVersionKeyLine);

  std::string pattern = capturePattern("");
  if (copyKeyLine(files, files.ini, "capfile"))
    pattern = capturePattern(quotedValue(files.ini.line));
  copyKeyLine(files, files.ini, "scrdir");
  // Reaching the end of the INI means a key was missing, or scrdir ended the file without a
  // line break; either way the copied lines cannot be trusted.
  if (files.ini.atEnd) {
    abandonConfig(files,
                  {"Cannot read the INI file correctly.",
                   "Please check to make sure that " + files.iniName + " is a valid Icom INI file",
                   "and try again.", keySearchFault(files.ini)});
  }

  std::string description;
  if (copyKeyLine(files, files.bif, "desc"))
    description = quotedValue(files.bif.line);
  for (const char* key : kBifKeysBeforeMnam)
    copyKeyLine(files, files.bif, key);
  writeConfigLine(files, kLeaveConferenceLine);
  std::string packetName;
  if (findKeyLine(files.bif, "mnam"))
    packetName = quotedValue(files.bif.line);
  for (const char* key : kBifKeysAfterMnam)
    copyKeyLine(files, files.bif, key);
  if (files.bif.atEnd) {
    abandonConfig(files,
                  {"Cannot read the BIF file correctly.",
                   "Please check to make sure that " + files.bifName + " is a valid Icom BIF file",
                   "and try again.", keySearchFault(files.bif)});
  }

  for (const char* line : kClosingLines)
    writeConfigLine(files, line);
  closeTextFile(files.ini);
  closeTextFile(files.bif);
  // A file of that name made meanwhile is left alone, as one found at the start would be.
  bool nameTaken = false;
  if (!finishPendingDosFile(files.config, nameTaken)) {
    if (nameTaken)
      failToCreate(files);
    failToWrite(files);
  }

  updatePostmail(description, pattern, packetName, packetLabel(packetName));
}

}  // namespace harvex
