// dirlist PATTERN OUTFILE [/D]
//
// Writes the listing of the entries matching PATTERN (a DOS path whose last
// component may hold * and ?) into OUTFILE, for the server's LIST. Paths
// resolve as the server resolves them (drive letters through
// TARNWICK_DRIVE_<letter>). A pattern that matches nothing, or whose
// directory is missing, gives a listing without entries. Prints nothing on
// success; on failure one line on stderr, a non-zero exit and no OUTFILE
// written. /D is accepted for the server's command line and changes nothing.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos_files.h"
#include "tools/dirlist/listing_file.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

bool IsOptionD(std::string_view text) { return text == "/D" || text == "/d"; }

std::string Reason(tarnwick::FileErrorCode code) {
  using namespace tarnwick;
  switch (code) {
    case kPathNotFound: return "path not found";
    case kPathFileAccessError: return "not a writable file";
    case kPermissionDenied: return "permission denied";
    case kDiskFull: return "disk full";
    case kBadFileName: return "bad file name";
    case kTooManyFiles: return "too many files";
    default: return "file error " + std::to_string(code);
  }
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
