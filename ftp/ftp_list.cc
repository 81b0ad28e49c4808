// LIST: the data connection, the pattern, the listing program run without a
// shell, and its file turned into the lines of a Unix long listing, sent in
// batches of a little over 1200 characters.
#include "ftp/ftp_list.h"

#include <array>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/server.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_log_line.h"
#include "ftp/ftp_paths.h"
#include "ftp/ftp_replies.h"
#include "ftp/listing_arguments.h"
#include "host/ascii_text.h"
#include "host/screen.h"
#include "host/text_reader.h"
#include "net/text_helpers.h"

namespace tarnwick {

using namespace data_connection;

namespace {

constexpr std::string_view kDirectoryRights = "drwxr-xr-x 1 owner group";
constexpr std::string_view kFileRights = "-rw-r--r-- 1 owner group";
constexpr std::string_view kDirectoryMark = "[DIR]";
constexpr std::size_t kSizeWidth = 13;
constexpr std::size_t kDayWidth = 3;
constexpr int kCursorRow = kFirstMessageRow;  // the top row of the message area
constexpr int kCursorColumn = 1;
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Columns first to last (1-based, both included; last npos for "to the
// end") of a line, as far as the line reaches.
std::string_view Columns(std::string_view line, std::size_t first, std::size_t last) {
  if (first > line.size()) return {};
  std::size_t count = last == std::string_view::npos ? std::string_view::npos : last - first + 1;
  return line.substr(first - 1, count);
}

std::string RightAligned(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string_view MonthText(std::string_view digits) {
  if (digits.size() == 2 && digits[0] >= '0' && digits[0] <= '1' && digits[1] >= '0' && digits[1] <= '9') {
    int month = (digits[0] - '0') * 10 + (digits[1] - '0');
    if (month >= 1 && month <= 12) return kMonths[static_cast<std::size_t>(month - 1)];
  }
  return kUnknownMonth;
}

// The length of a listed file; 0 when it cannot be opened (a directory, a
// name the listing program garbled). Opening for reading creates nothing.
std::int64_t EntrySize(const Server& server, const std::string& path) {
  DosFile file;
  if (server.files.Open(path, OpenMode::kRead, file) != kFileOk) return 0;
  return file.Length();
}

// What the listing program printed, one message line per output line, so
// it goes through the message area's glyph mapping and never raw to the
// terminal.
void ShowProgramOutput(Server& server, std::string_view output) {
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) LogMessage(server, line);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
}

std::string FailureText(const Server& server, const ProgramResult& result) {
  if (server.listingProgram.empty()) return "listing program not found";
  if (!result.started) return "listing program " + server.listingProgram + " could not be run";
  if (result.timedOut) return "listing program ended after" + NumberText(static_cast<std::int64_t>(kListingSeconds)) + " seconds";
  return "listing program failed, exit code" + NumberText(result.exitCode);
}

void CloseListingConnection(Server& server, FtpSlot& s, SocketHandle handle) {
  if (handle == s.dataHandle) {
    CloseDataConnection(server, s);
  } else {
    server.net.TcpClose(handle);
  }
}

}  // namespace

std::string ListingEntryName(std::string_view entry) { return std::string(TrimBlanks(Columns(entry, 24, 35))); }

std::string UnixListingLine(std::string_view entry, std::int64_t size) {
  bool directory = TrimBlanks(Columns(entry, 36, std::string_view::npos)) == kDirectoryMark;
  std::int64_t day = RoundToInteger<std::int32_t>(TextValue(Columns(entry, 9, 10)));
  std::string line(directory ? kDirectoryRights : kFileRights);
  line += RightAligned(NumberText(size), kSizeWidth);
  line += ' ';
  line += MonthText(Columns(entry, 6, 7));
  line += RightAligned(NumberText(day), kDayWidth);
  line += ' ';
  line += Columns(entry, 15, 19);
  line += ' ';
  line += ListingEntryName(entry);
  line += "\r\n";
  return line;
}

void FtpList(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  std::string_view argument = WithoutListOptions(command.argument);  // "LIST -la" lists the current directory
  if (TransferPathClimbs(s, argument)) {
    server.net.SendLine(s.controlHandle, PathReply(kCodeFileUnavailable, ClientPath(argument), kNotFoundTail));
    return;
  }
  StartDataTransfer(server, slot, command.verb, argument);
}

namespace {

// The listing of `pattern` once its program has ended (`result`), over
// `handle`, which is closed at the end.
void FinishListing(Server& server, int slot, SocketHandle handle, const std::string& pattern,
                   const ProgramResult& result) {
  FtpSlot& s = SlotOf(server, slot);
  ShowProgramOutput(server, result.output);
  LogFtpEvent(server, slot, "LIST " + pattern);
  if (!result.started || result.timedOut || result.exitCode != 0) {
    LogFtpEvent(server, slot, FailureText(server, result));
    server.net.SendLine(s.controlHandle, kListingFailed);
    CloseListingConnection(server, s, handle);
    return;
  }

  std::string text;
  {
    DosFile listing;
    if (server.files.Open(kListingFile, OpenMode::kReadWrite, listing) == kFileOk) listing.ReadAll(text);
  }
  TextReader reader(std::move(text));
  std::string line;
  for (int skipped = 0; skipped < kListingHeaderLines && reader.ReadLine(line); ++skipped) {
  }
  std::string directory = pattern.substr(0, pattern.rfind('\\') + 1);
  std::string collected;
  while (reader.ReadLine(line) && line != kListingEnd) {
    collected += UnixListingLine(line, EntrySize(server, directory + ListingEntryName(line)));
    if (collected.size() > kListingBatch) {
      server.net.TcpWrite(handle, collected);
      collected.clear();
    }
  }
  if (!collected.empty()) server.net.TcpWrite(handle, collected);
  server.net.SendLine(s.controlHandle, kDownloadDone);
  CloseListingConnection(server, s, handle);
}

}  // namespace

void SendListing(Server& server, int slot, SocketHandle handle, std::string_view argument) {
  FtpSlot& s = SlotOf(server, slot);
  std::string pattern = BuildTransferPath(s, argument);
  if (pattern.ends_with('\\')) pattern += "*.*";
  // A name that matches no file is taken as a directory to list; a pattern
  // that already names a directory's whole content stays as it is, so a
  // directory of subdirectories only still lists them.
  if (!pattern.ends_with("\\*.*") && server.files.FindFirstFile(pattern).empty()) pattern += "\\*.*";

  // No listing of an earlier LIST may be read as this one's.
  {
    DosFile old;
    server.files.Open(kListingFile, OpenMode::kReadWrite, old);
  }
  server.files.DeleteFiles(kListingFile);
  server.console.PlaceCursor(kCursorRow, kCursorColumn);
  if (server.listingProgram.empty()) {
    FinishListing(server, slot, handle, pattern, ProgramResult{});
    return;
  }
  // The program runs while the loop goes on; the slot owns the data
  // connection meanwhile, so that the end of the session closes it.
  std::vector<std::string> arguments = {pattern, std::string(kListingFileArgument), std::string(kListingOption)};
  s.listingRun = server.runner.Start(server.listingProgram, arguments, kListingSeconds);
  s.dataHandle = handle;
  s.transferPath = pattern;
  s.state = FtpState::kRunningListing;
  FtpListingStep(server, slot);
}

void FtpListingStep(Server& server, int slot) {
  FtpSlot& s = SlotOf(server, slot);
  if (s.state != FtpState::kRunningListing) return;
  ProgramResult result;
  if (s.listingRun && !s.listingRun->Poll(result)) return;
  s.listingRun.reset();
  std::string pattern = std::move(s.transferPath);
  s.transferPath.clear();
  s.state = FtpState::kLoggedIn;
  FinishListing(server, slot, s.dataHandle, pattern, result);
}

}  // namespace tarnwick
