/*
 * Checks the two texts kept for a file error code, one opening with a capital and one with a small
 * letter. Both are looked up by the same number, and a number without a text gives an empty string
 * from both.
 */
#include "host/file_error_words.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tarnwick {
namespace {

TEST(FileErrorWords, EveryCodeHasWordsAndAPhrase) {
  struct Case {
    FileErrorCode code;
    std::string_view words;
    std::string_view phrase;
  };
  // The phrase is not simply the words with the first letter lowered: Path/File loses both
  // capitals, while I/O keeps its own. The empty rows probe a gap between codes (54), the number
  // after the highest one listed (77) and a negated code (-53).
  const Case kCases[] = {
      {52, "Bad file number", "bad file number"},
      {53, "File not found", "file not found"},
      {57, "Device I/O error", "device I/O error"},  // the abbreviation keeps its capitals
      {58, "File already exists", "file already exists"},
      {61, "Disk full", "disk full"},
      {62, "Input past end of file", "input past end of file"},
      {63, "Bad record number", "bad record number"},
      {64, "Bad file name", "bad file name"},
      {67, "Too many files", "too many files"},
      {68, "Device unavailable", "device unavailable"},
      {70, "Permission denied", "permission denied"},
      {71, "Disk not ready", "disk not ready"},
      {72, "Disk-media error", "disk-media error"},
      {74, "Rename across disks", "rename across disks"},
      {75, "Path/File access error", "path/file access error"},
      {76, "Path not found", "path not found"},
      // Success and numbers that are no file error code have no words.
      {0, "", ""},
      {54, "", ""},
      {77, "", ""},
      {-53, "", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FileErrorWords(c.code), c.words) << c.code;
    EXPECT_EQ(FileErrorPhrase(c.code), c.phrase) << c.code;
  }
}

}  // namespace
}  // namespace tarnwick
