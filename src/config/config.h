// The configuration of one board and the run-mode loader that fills it.
#ifndef HARVEX_CONFIG_CONFIG_H_
#define HARVEX_CONFIG_CONFIG_H_

#include <string>
#include <string_view>

namespace harvex {

/// One text per configuration key, in the order the keys stand in the file, and the path
/// of the script that run mode writes.
struct CaptureConfig {
  std::string version;
  std::string capfile;
  std::string scrdir;
  std::string desc;
  std::string scac;
  std::string pauc;
  std::string nomc;
  std::string scap;
  std::string paup;
  std::string morp;
  std::string mnap;
  std::string mnbp;
  std::string lnbc;
  std::string lmmc;
  std::string mmnp;
  std::string facc;
  std::string lbmc;
  std::string bmnp;
  std::string srch;
  std::string bcmd;
  std::string bltp;
  std::string lcmd;
  std::string include;
  std::string exclude;
  std::string delay;
  std::string timeout;
  std::string scriptPath;
};

/// The configuration of this run, filled once by loadConfig.
extern CaptureConfig captureConfig;

/// The tag that the first line of a configuration file begins with.
inline constexpr const char* kConfigTag = "HARVEX1";

/// Loads the configuration file, from the current directory or else from the program's own
/// directory, into captureConfig, and leaves the one-line script "exit 0" at scriptPath as
/// soon as the script directory is known. Any fault ends the program with status 1.
void loadConfig(const std::string& configFileName, const std::string& programPath);

/// The temporary file, in the script directory, that holds a script until it is complete.
inline constexpr const char* kScriptTempName = "HRVXSCR.$$$";

/// Replaces the script at scriptPath with the text, whole: it is written under the
/// temporary name kScriptTempName in the script's folder and renamed over the script.
/// When that fails the script is as it was, and the program ends with status 1 and the
/// message that names what to mend (the folder, the rights, what stands at the name, the
/// disk).
void replaceScript(std::string_view text);

/// Puts the one-line script "exit 0" at scriptPath in place of whatever is there, by
/// replaceScript.
void writePlaceholderScript();

// A script too long to hold in memory on every host goes into its file in pieces: begun,
// written as the sections give its lines, and finished once whole. It is written under the
// temporary name as replaceScript's text is, so that a run that dies leaves the script as
// it was; any step that fails puts the one-line script "exit 0" there instead and ends the
// program as replaceScript does.

/// Begins a new script at scriptPath; a script begun before and not finished is given up.
void beginScript();

/// Adds the text to the script begun.
void writeScript(std::string_view text);

/// Puts the script begun, now whole, in place of the script at scriptPath.
void finishScript();

}  // namespace harvex

#endif  // HARVEX_CONFIG_CONFIG_H_
