// Whole-program fuzz harness for AFL++: one input becomes the files of a fresh folder, a
// mode and setup's standard input; harvex runs there, shut in that folder.
//
// Input: byte 0 chooses the mode; the rest, cut at each 0x1e byte, holds the configuration
// file, Icom's INI, the BIF, the capture file, POSTMAIL.BAT and the standard input. A crash,
// a sanitizer report, or a pre-existing file that the run had no business writing but
// changed (checked when the program ends, as it does through exit) all end the harness with
// abort(), which AFL++ keeps as a crash; so does a temporary file that the run left
// behind, since a run that ends through exit has survived whatever failed. Hangs are
// AFL++'s timeout.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/driver.h"

// Leak checking needs /proc, which the shut-in run cannot see; the unit and black-box tests
// check leaks under the same sanitizers.
extern "C" const char* __asan_default_options() {
  return "abort_on_error=1:detect_leaks=0";
}
extern "C" const char* __ubsan_default_options() {
  return "abort_on_error=1:halt_on_error=1:print_stacktrace=1";
}

namespace {

constexpr char kPartSeparator = '\x1e';

enum Part { kConfig, kIcomIni, kBif, kCapture, kPostmail, kInput, kPartCount };

// Byte 0: bits 0-2 the command line, bit 3 a configuration file already there for setup,
// bit 4 no script directory, bit 5 no capture file, bit 6 an old HARVEX.SCR in SCR, bit 7 no
// POSTMAIL.BAT, so that setup asks for its path.
enum Command {
  kRun,             // harvex
  kRunOther,        // harvex /i other.ini
  kSetup,           // harvex /s board.bif (found in BIF, any letter case)
  kSetupNamed,      // harvex /s BIF\BOARD.BIF new.ini ICOM.INI
  kHelp,            // harvex /h
  kRunFromProgram,  // harvex, the configuration beside the program only
  kRunDrive,        // harvex /i C:\other.ini, through a mapped drive
  kSetupDrive,      // harvex /s D:BOARD.BIF harvex.ini C:\ICOM.INI
};

struct File {
  std::string path;  // inside the folder
  std::string bytes;
  bool mayChange;  // setup appends to POSTMAIL.BAT, or the user typed its name
};

// The file's bytes; false when it cannot be read.
bool readAll(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::vector<std::string> partsOf(const std::string& input) {
  std::vector<std::string> parts(kPartCount);
  std::size_t at = 1;
  for (int i = 0; i < kPartCount && at <= input.size(); ++i) {
    const std::size_t cut =
        i + 1 == kPartCount ? std::string::npos : input.find(kPartSeparator, at);
    parts[i] = input.substr(at, cut == std::string::npos ? cut : cut - at);
    at = cut == std::string::npos ? input.size() + 1 : cut + 1;
  }
  return parts;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

bool lowerContains(std::string text, std::string word) {
  auto lower = [](std::string& s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  };
  lower(text);
  lower(word);
  return text.find(word) != std::string::npos;
}

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_harvex: %s %s\n", what, detail.c_str());
  std::abort();
}

// Removes everything inside the folder open as dir, and closes dir.
void removeContents(int dir) {
  DIR* listing = fdopendir(dir);
  if (listing == nullptr) {
    close(dir);
    return;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    const int inner =
        openat(dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner >= 0) {
      removeContents(inner);
      unlinkat(dirfd(listing), entry->d_name, AT_REMOVEDIR);
    } else {
      unlinkat(dirfd(listing), entry->d_name, 0);
    }
  }
  closedir(listing);
}

// What the check at the end needs; the folder is reached through descriptors opened before
// the run was shut in it.
struct Run {
  std::vector<File> files;
  int parent = -1;    // the folder that holds the run's folder
  std::string name;   // the run's folder, in parent
  bool keep = false;  // HARVEX_FUZZ_KEEP: leave the folder to look at
};
Run run;

// The temporary files that Harvex writes a script or a configuration under. A run that
// ends through exit has survived whatever failed, and leaves none behind; one killed part
// way may, and is not checked.
bool isTemporaryName(const std::string& name) {
  return name == "HRVXSCR.$$$" || name == "HRVXINI.$$$";
}

// The temporary files left anywhere in the run's folder, which is the root by now.
std::string temporariesLeft() {
  namespace fs = std::filesystem;
  std::string left;
  std::error_code error;
  for (fs::recursive_directory_iterator
           it("/", fs::directory_options::skip_permission_denied, error),
       end;
       !error && it != end; it.increment(error)) {
    if (isTemporaryName(it->path().filename().string()))
      left += " " + it->path().string();
  }
  return left;
}

void checkAtEnd() {
  std::string changed;
  for (const File& file : run.files) {
    std::string now;
    if (!file.mayChange && (!readAll("/" + file.path, now) || now != file.bytes))
      changed += " " + file.path;
  }
  const std::string left = temporariesLeft();
  if (run.keep) {
    std::fprintf(stderr, "fuzz_harvex: kept %s\n", run.name.c_str());
  } else {
    const int root = openat(run.parent, run.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root >= 0)
      removeContents(root);
    unlinkat(run.parent, run.name.c_str(), AT_REMOVEDIR);
  }
  if (!changed.empty())
    fail("a file that harvex must not write changed:", changed.substr(1));
  if (!left.empty())
    fail("a temporary file was left:", left.substr(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_harvex INPUT\n");
    return 2;
  }
  std::string input;
  if (!readAll(argv[1], input)) {
    std::fprintf(stderr, "fuzz_harvex: cannot read %s\n", argv[1]);
    return 2;
  }
  const unsigned mode = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
  const auto command = static_cast<Command>(mode & 7);
  const bool setup = command == kSetup || command == kSetupNamed || command == kSetupDrive;
  const std::vector<std::string> parts = partsOf(input);

  std::vector<std::string> args = {"/BIN/harvex"};
  std::string configPath = "harvex.ini";
  switch (command) {
    case kRun:
    case kHelp:
      break;
    case kRunOther:
      configPath = "other.ini";
      args.insert(args.end(), {"/i", "other.ini"});
      break;
    case kSetup:
      args.insert(args.end(), {"/s", "board.bif"});
      break;
    case kSetupNamed:
      args.insert(args.end(), {"/s", "BIF\\BOARD.BIF", "new.ini", "ICOM.INI"});
      break;
    case kRunFromProgram:
      configPath = "BIN/harvex.ini";
      break;
    case kRunDrive:
      configPath = "other.ini";
      args.insert(args.end(), {"/i", "C:\\other.ini"});
      break;
    case kSetupDrive:
      args.insert(args.end(), {"/s", "D:BOARD.BIF", "harvex.ini", "C:\\ICOM.INI"});
      break;
  }
  if (command == kHelp)
    args.push_back("/h");

  const std::string parent = std::filesystem::temp_directory_path().string();
  std::string root = parent + "/harvex-fuzz-XXXXXX";
  if (mkdtemp(root.data()) == nullptr)
    fail("cannot make a folder in", parent);
  run.parent = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  run.name = root.substr(parent.size() + 1);
  run.keep = std::getenv("HARVEX_FUZZ_KEEP") != nullptr;
  for (const char* dir : {"/BIN", "/BIF", "/SCR"}) {
    if (std::strcmp(dir, "/SCR") == 0 && (mode & 0x10) != 0)
      continue;
    mkdir((root + dir).c_str(), 0755);
  }

  if (!setup || (mode & 0x08) != 0)
    run.files.push_back({configPath, parts[kConfig], false});
  run.files.push_back({"icom.ini", parts[kIcomIni], false});
  run.files.push_back({"BIF/BOARD.BIF", parts[kBif], false});
  if ((mode & 0x20) == 0)
    run.files.push_back({"CAPTURE.CAP", parts[kCapture], false});
  if ((mode & 0x80) == 0)
    run.files.push_back({"POSTMAIL.BAT", parts[kPostmail], setup});
  for (File& file : run.files) {
    // A path typed on setup's standard input may name any file to append to.
    const std::string name = file.path.substr(file.path.rfind('/') + 1);
    if (setup && lowerContains(parts[kInput], name))
      file.mayChange = true;
    if (!writeFile(root + "/" + file.path, file.bytes))
      fail("cannot write", file.path);
  }
  if ((mode & 0x40) != 0 && (mode & 0x10) == 0)
    writeFile(root + "/SCR/HARVEX.SCR", "old script\r\n");

  const int stdinFile = memfd_create("stdin", 0);
  if (stdinFile < 0 ||
      write(stdinFile, parts[kInput].data(), parts[kInput].size()) !=
          static_cast<ssize_t>(parts[kInput].size()) ||
      lseek(stdinFile, 0, SEEK_SET) != 0 || dup2(stdinFile, STDIN_FILENO) < 0)
    fail("cannot make the standard input", "");
  close(stdinFile);

  // Once the run is shut in the folder, absolute paths and ".." stay inside it, and no
  // device or FIFO can be named. Without root, a user namespace gives the right to do so.
  if (chdir(root.c_str()) != 0 ||
      (chroot(".") != 0 && (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || chroot(".") != 0)))
    fail("cannot shut the run in its folder: run as root or with user namespaces", root);
  setenv("HARVEX_DRIVE_C", "/", 1);
  setenv("HARVEX_DRIVE_D", "/BIF", 1);
  std::atexit(checkAtEnd);

  std::vector<char*> runArgv;
  for (std::string& arg : args)
    runArgv.push_back(arg.data());
  runArgv.push_back(nullptr);
  return harvex::runHarvex(static_cast<int>(args.size()), runArgv.data());
}
