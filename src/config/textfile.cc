// Reading and writing DOS text files.
#include "config/textfile.h"

#include <utility>

#include "platform/dosnames.h"
#include "platform/files.h"

namespace harvex {

namespace {

// Refills the read buffer; returns false at the end of the file. The buffer is not
// cleared first: zeroing it would touch every page of it, while a short file fills one.
bool fillBuffer(TextFile& text) {
  if (text.buffer == nullptr)
    text.buffer = std::make_unique_for_overwrite<char[]>(kReadBlockSize);
  text.bufferPos = 0;
  text.bufferLen = std::fread(text.buffer.get(), 1, kReadBlockSize, text.file);
  return text.bufferLen > 0;
}

}  // namespace

bool openTextFile(TextFile& text, const std::string& dosPath) {
  text = TextFile{};
  text.path = dosPath;
  text.file = openDosFile(dosPath, OpenMode::kRead);
  return text.file != nullptr;
}

void closeTextFile(TextFile& text) {
  if (text.file != nullptr)
    std::fclose(text.file);
  text.file = nullptr;
}

void readTextLine(TextFile& text) {
  text.line.clear();
  if (text.atEnd)
    return;
  while (text.line.size() < kMaxLineLength) {
    if (text.bufferPos == text.bufferLen && !fillBuffer(text)) {
      text.atEnd = true;
      return;
    }
    const char c = text.buffer[text.bufferPos++];
    if (c == '\n')
      return;
    if (c == kCtrlZ) {
      text.atEnd = true;
      return;
    }
    if (c != '\r')
      text.line += c;
  }
}

bool findKeyLine(TextFile& text, std::string_view key) {
  while (!text.atEnd) {
    readTextLine(text);
    if (std::string_view(text.line).substr(0, key.size()) == key) {
      text.foundKey = key;
      return true;
    }
  }
  // Once one key is missing every later search finds nothing too; the first is the one to
  // name.
  if (text.missingKey.empty())
    text.missingKey = key;
  return false;
}

std::string keySearchFault(const TextFile& text) {
  if (text.missingKey.empty())
    return "The " + text.foundKey + " line, the last, needs a line end.";
  const std::string after = text.foundKey.empty() ? std::string("first") : text.foundKey;
  std::string fault = "Harvex found no " + text.missingKey + " line after the " + after + " line.";
  // A search reads only forwards, so a line that the user put too early is passed over:
  // the file is read again from its start for it.
  TextFile again;
  if (!text.foundKey.empty() && openTextFile(again, text.path)) {
    if (findKeyLine(again, text.missingKey))
      fault += "\nThe " + text.missingKey + " line must come after the " + text.foundKey + " line.";
    closeTextFile(again);
  }
  return fault;
}

std::string quotedValue(std::string_view line) {
  const std::size_t open = line.find('"');
  if (open == std::string_view::npos)
    return {};
  const std::size_t begin = line.find_first_not_of('"', open);
  if (begin == std::string_view::npos)
    return {};
  const std::size_t end = line.find('"', begin);
  return std::string(line.substr(begin, end == std::string_view::npos ? end : end - begin));
}

std::vector<std::string> dosTextLines(std::string_view bytes) {
  std::vector<std::string> lines;
  const auto take = [&lines](std::string_view line, bool) { lines.emplace_back(line); };
  DosLineReader reader;
  readDosLines(reader, bytes, take);
  endDosLines(reader, take);
  return lines;
}

// The line stays in the stream's buffer: one write per line would be most of a run's
// system calls. A write that fails later, when the buffer goes out, still sets the
// stream's error, and closeWrittenFile reports it.
bool writeTextLine(std::FILE* out, std::string_view text) {
  const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fwrite("\r\n", 1, 2, out) == 2 && ok;
}

}  // namespace harvex
