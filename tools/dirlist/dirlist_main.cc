// dirlist PATTERN OUTFILE [/D]
//
// Writes the listing of the entries matching PATTERN (a DOS path whose last
// component may hold * and ?) into OUTFILE, for the server's LIST. Paths
// resolve as the server resolves them (drive letters through
// TARNWICK_DRIVE_<letter>). A pattern that matches nothing, or whose
// directory is missing, gives a listing without entries. Prints nothing on
// success; on failure one line on stderr, a non-zero exit and no OUTFILE
// written. /D is accepted for the server's command line and changes nothing.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos_files.h"
#include "host/file_error_words.h"
#include "tools/dirlist/listing_file.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

bool IsOptionD(std::string_view text) { return text == "/D" || text == "/d"; }

// Why OUTFILE could not be written: the errors a write of it can meet in
// words, any other code by its number.
std::string Reason(tarnwick::FileErrorCode code) {
  using namespace tarnwick;
  constexpr std::array<FileErrorCode, 5> kNamedErrors = {kPathNotFound, kPermissionDenied, kDiskFull, kBadFileName,
                                                        kTooManyFiles};
  if (code == kPathFileAccessError) return "not a writable file";
  if (std::ranges::find(kNamedErrors, code) != kNamedErrors.end()) return FileErrorPhrase(code);
  return "file error " + std::to_string(code);
}

int Fail(const std::string& message, int status) {
  std::fprintf(stderr, "dirlist: %s\n", message.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnwick;
  if (argc < 3 || argc > 4 || (argc == 4 && !IsOptionD(argv[3]))) {
    return Fail("usage: dirlist PATTERN OUTFILE [/D]", kExitUsage);
  }
  std::string_view pattern = argv[1];
  std::string_view outFile = argv[2];
  DosFiles files;
  std::vector<DirectoryEntry> entries;
  FileErrorCode code = files.ListDirectory(pattern, entries);
  if (code == kBadFileName) {
    return Fail(pattern.empty() ? "empty pattern" : "pattern too long", kExitFailure);
  }
  // Any other failure to read the directory is a listing without entries.
  if (code != kFileOk) entries.clear();
  code = files.ReplaceFile(outFile, ListingFile(pattern, entries));
  if (code != kFileOk) {
    return Fail(std::string(outFile.substr(0, 200)) + ": " + Reason(code), kExitFailure);
  }
  return 0;
}
