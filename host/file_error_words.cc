/*
 * Looks up the message for an error code in a fixed table and derives the mid-sentence form from
 * the same words, so a wording is changed in one place.
 */
#include "host/file_error_words.h"

#include <array>
#include <cstddef>

#include "host/ascii_text.h"

namespace tarnwick {
namespace {

struct CodeWords {
  FileErrorCode code;
  std::string_view words;
};

// The size must equal the number of rows: too many do not compile, and too few leave rows with a
// zero code and empty words.
constexpr std::array<CodeWords, 16> kErrorWords = {{
    {kBadFileNumber, "Bad file number"},
    {kFileNotFound, "File not found"},
    {kDeviceIoError, "Device I/O error"},
    {kFileAlreadyExists, "File already exists"},
    {kDiskFull, "Disk full"},
    {kInputPastEnd, "Input past end of file"},
    {kBadRecordNumber, "Bad record number"},
    {kBadFileName, "Bad file name"},
    {kTooManyFiles, "Too many files"},
    {kDeviceUnavailable, "Device unavailable"},
    {kPermissionDenied, "Permission denied"},
    {kDiskNotReady, "Disk not ready"},
    {kDiskMediaError, "Disk-media error"},
    {kRenameAcrossDisks, "Rename across disks"},
    {kPathFileAccessError, "Path/File access error"},
    {kPathNotFound, "Path not found"},
}};

// A word of two or more letters, all of them capitals ("I/O").
bool IsAbbreviation(std::string_view word) {
  std::size_t capitals = 0;
  for (char c : word) {
    if (UpperByte(c) != c) return false;  // a small letter
    // A sign such as / changes in neither direction and so is not counted.
    if (LowerByte(c) != c) ++capitals;
  }
  return capitals >= 2;
}

}  // namespace

std::string_view FileErrorWords(FileErrorCode code) {
  for (const CodeWords& entry : kErrorWords) {
    if (entry.code == code) return entry.words;
  }
  return {};
}

std::string FileErrorPhrase(FileErrorCode code) {
  std::string_view words = FileErrorWords(code);
  std::string phrase;
  while (!words.empty()) {
    std::size_t end = words.find(' ');
    // The word keeps its trailing space, so the pieces join up again: "Device I/O error" is
    // handled as "Device ", "I/O " and "error".
    std::string_view word = words.substr(0, end == std::string_view::npos ? words.size() : end + 1);
    phrase += IsAbbreviation(word) ? std::string(word) : LowerCase(word);
    words.remove_prefix(word.size());
  }
  return phrase;
}

}  // namespace tarnwick
