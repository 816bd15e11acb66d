// Console output and word input, the same on every host; each host's side has set the
// standard streams up so that their bytes are the same everywhere.
#include "platform/console.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "platform/console-host.h"

namespace harvex {

namespace {

// Any white space ends a word, as it ends a word read with scanf's %s.
bool isBlank(int c) {
  return c != EOF && std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

void consoleWrite(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void consoleWriteError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// A key from a pipe or a file is one byte; either way Harvex echoes it itself.
int readKey() {
  std::fflush(stdout);
  const std::optional<int> typed = readTerminalKey();
  const int key = typed ? *typed : std::getchar();
  if (key != EOF) {
    const char echo = static_cast<char>(key);
    consoleWrite(std::string_view(&echo, 1));
  }
  return key;
}

void endKeyLine() {
  if (outputIsTerminal())
    consoleWrite("\n");
}

namespace {

// The rest of a line that Harvex read at the terminal itself, for the words after the
// first, as a stream would keep them for the next read.
std::string typedLine;
std::size_t typedAt = 0;

// The next byte typed: from the line the terminal gave, else from standard input.
int nextTyped() {
  if (typedAt < typedLine.size())
    return static_cast<unsigned char>(typedLine[typedAt++]);
  if (std::optional<std::string> line = readTerminalLine()) {
    typedLine = std::move(*line) + '\n';
    typedAt = 0;
    return nextTyped();
  }
  return std::getchar();
}

}  // namespace

std::string readWord() {
  std::fflush(stdout);
  int c = nextTyped();
  while (isBlank(c))
    c = nextTyped();
  std::string word;
  while (c != EOF && !isBlank(c)) {
    word += static_cast<char>(c);
    c = nextTyped();
  }
  return word;
}

}  // namespace harvex
