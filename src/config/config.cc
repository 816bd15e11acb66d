// The run-mode loader of the configuration file.
#include "config/config.h"

#include <cstdio>
#include <string_view>

#include "base/fault.h"
#include "config/textfile.h"
#include "platform/dosnames.h"
#include "platform/files.h"

namespace harvex {

CaptureConfig captureConfig;

namespace {

// The keys in the order in which they must stand in the file.
const struct {
  const char* name;
  std::string CaptureConfig::*field;
} kKeys[] = {
    {"version", &CaptureConfig::version}, {"capfile", &CaptureConfig::capfile},
    {"scrdir", &CaptureConfig::scrdir},   {"desc", &CaptureConfig::desc},
    {"scac", &CaptureConfig::scac},       {"pauc", &CaptureConfig::pauc},
    {"nomc", &CaptureConfig::nomc},       {"scap", &CaptureConfig::scap},
    {"paup", &CaptureConfig::paup},       {"morp", &CaptureConfig::morp},
    {"mnap", &CaptureConfig::mnap},       {"mnbp", &CaptureConfig::mnbp},
    {"lnbc", &CaptureConfig::lnbc},       {"lmmc", &CaptureConfig::lmmc},
    {"mmnp", &CaptureConfig::mmnp},       {"facc", &CaptureConfig::facc},
    {"lbmc", &CaptureConfig::lbmc},       {"bmnp", &CaptureConfig::bmnp},
    {"srch", &CaptureConfig::srch},       {"bcmd", &CaptureConfig::bcmd},
    {"bltp", &CaptureConfig::bltp},       {"lcmd", &CaptureConfig::lcmd},
    {"include", &CaptureConfig::include}, {"exclude", &CaptureConfig::exclude},
    {"delay", &CaptureConfig::delay},     {"timeout", &CaptureConfig::timeout},
};

constexpr std::string_view kScriptName = "harvex.scr";
constexpr std::string_view kPlaceholderScript = "exit 0\r\n";

// The configuration's name as the user gave it, for the messages about the script.
std::string loadedConfigName;

// A script that cannot be written leaves Icom's next call without its bulletins, and a
// batch file that runs Harvex can only point at this message: it says what to mend.
[[noreturn]] void failScript(WriteFault fault) {
  const std::string& script = captureConfig.scriptPath;
  switch (fault) {
    case WriteFault::kNoFolder:
      failWithMessage({"Cannot create " + script + ". Please check that the scrdir",
                       "line of " + loadedConfigName + " names a folder that exists.",
                       driveLine(script)});
    case WriteFault::kNotPermitted:
      failWithMessage({"Cannot write " + script + ".",
                       "Please check that you may write it and the folder that holds it."});
    case WriteFault::kNotPlainFile:
      failWithMessage({script + " is not a plain file that Harvex may replace.",
                       "Please move it out of the way and try again."});
    case WriteFault::kPathTooLong:
      failWithMessage({script + " is a longer path than Windows can hold.",
                       "Please give scrdir a shorter folder in " + loadedConfigName + "."});
    case WriteFault::kNone:
    case WriteFault::kIncomplete:
      break;
  }
  failWithMessage(
      {"Cannot write " + script + " completely.", "Please make room on the disk and try again."});
}

// Should the finished script fail, the one-line script is what Icom must find: a script
// written in place may by then hold part of the new one, so the one line is put there
// again, the same way (bytes written over the file's own need no room).
[[noreturn]] void failWithPlaceholder(WriteFault fault) {
  (void)replaceDosFile(captureConfig.scriptPath, kScriptTempName, kPlaceholderScript);
  failScript(fault);
}

void requireWritten(WriteFault fault) {
  if (fault != WriteFault::kNone)
    failWithPlaceholder(fault);
}

}  // namespace

// Icom runs whatever harvex.scr holds on its next call, so it is never written over in
// place: a run killed at any instant leaves either the old script or a whole new one.
void replaceScript(std::string_view text) {
  const WriteFault fault = replaceDosFile(captureConfig.scriptPath, kScriptTempName, text);
  if (fault == WriteFault::kNone)
    return;
  if (text != kPlaceholderScript)
    failWithPlaceholder(fault);
  failScript(fault);
}

void beginScript() {
  requireWritten(beginDosFileReplace(captureConfig.scriptPath, kScriptTempName));
}

void writeScript(std::string_view text) {
  requireWritten(writeDosFileReplace(text));
}

void finishScript() {
  requireWritten(finishDosFileReplace());
}

// Icom must find a harmless script should the run stop before the real one is in place.
void writePlaceholderScript() {
  replaceScript(kPlaceholderScript);
}

void loadConfig(const std::string& configFileName, const std::string& programPath) {
  loadedConfigName = configFileName;
  TextFile file;
  requireReachableDrive(configFileName);
  if (!openTextFile(file, configFileName)) {
    DosPath place = splitDosPath(programPath);
    place.name = configFileName;
    place.ext.clear();
    const std::string besideProgram = joinDosPath(place);
    requireReachableDrive(besideProgram);
    if (!openTextFile(file, besideProgram)) {
      failWithMessage({"Cannot open " + configFileName + ". Please check to make sure that " +
                           configFileName + " is in the",
                       "current directory.", driveLine(configFileName)});
    }
  }

  readTextLine(file);
  if (std::string_view(file.line).substr(0, std::string_view(kConfigTag).size()) != kConfigTag) {
    closeTextFile(file);
    failWithMessage(
        {configFileName + " does not appear to be a valid INI file.",
         "Please check to see that " + configFileName + " is a valid INI file and try again."});
  }

  for (const auto& key : kKeys) {
    if (!findKeyLine(file, key.name))
      continue;
    captureConfig.*key.field = quotedValue(file.line);
    if (key.field == &CaptureConfig::scrdir) {
      // The backslash is added even when scrdir ends in one: users rely on the old layout.
      captureConfig.scriptPath = captureConfig.scrdir + "\\" + std::string(kScriptName);
      requireReachableDrive(captureConfig.scriptPath);
      writePlaceholderScript();
    }
  }

  // Reaching the end before timeout was found is the one test for missing keys.
  const bool corrupted = file.atEnd;
  closeTextFile(file);
  if (corrupted) {
    failWithMessage({configFileName + " appears to be corrupted. Please check to make sure that",
                     configFileName + " is correct.", keySearchFault(file)});
  }
}

}  // namespace harvex
