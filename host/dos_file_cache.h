// Descriptors of recently closed files, kept open for the next open of the
// same path. A download opens its file once per chunk, and an upload appends
// once per chunk; without this each chunk would cost an open, a stat and a
// close. Internal to the file services.
//
// A parked descriptor is handed out again only while it still stands for
// what an open of the path would give: each take looks at the open file
// (one fstat, far cheaper than an open and a close). A file that was
// deleted or replaced has lost its link; one that was renamed, shortened,
// written or made unreadable has a new change time or mode: then the
// descriptor is closed and the path opened anew, which reports the change as
// an uncached open would. A writer's own appends move its change time, so a
// writer is kept while its links and mode stand. An entry found by the walk
// (not by the exact name) is also walked again by the file services at each
// take, since a change of the directory may lead the name elsewhere. A
// kernel without fine-grained change times may give a rename made within a
// few milliseconds of a take the same change time; the mode and the links
// are compared as well, so a file made unreadable or deleted is always seen.
//
// Writes, deletes and renames through the file services drop the entries of
// their paths at once. Not seen: a directory on the way to a name found as
// written, renamed while its file is in use (the transfer goes on with the
// file it had).
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace tarnwick {

// What identifies an open file and its state.
struct FileIdentity {
  unsigned long long device = 0, inode = 0;
  long long size = 0;
  std::timespec changed{};
  unsigned mode = 0;
  unsigned long long links = 0;
};

// One descriptor and what it was opened as.
struct ParkedFile {
  std::string key;       // the host path of the DOS path exactly as written
  std::string hostPath;  // the path that was opened (the key, or where the walk led)
  bool writer = false;   // opened for appending, else for reading
  int descriptor = -1;
  FileIdentity identity;
  double parkedAt = 0;
};

class OpenFileCache {
 public:
  static constexpr std::size_t kEntries = 16;

  // Monotonic seconds.
  static double Now();
  // The identity of an open descriptor; false when it cannot be asked.
  static bool IdentifyDescriptor(int descriptor, FileIdentity& identity);

  // Takes the parked descriptor of `key` (a reader or a writer) when it
  // still stands for the path's file; it is the caller's until parked
  // again. False when there is none, or it was stale (then it is closed).
  bool Take(const std::string& key, bool writer, ParkedFile& file);
  // Parks a descriptor (the least recently parked one is closed when the
  // cache is full; a second one for the same key and kind is closed).
  void Park(ParkedFile file);
  // Closes the parked descriptors opened on `hostPath` or below it, and
  // those parked under it as a key (only the readers when `readersOnly`).
  void Forget(const std::string& hostPath, bool readersOnly = false);
  // Closes the parked writers of `key` (a read of the file follows: an
  // upload that ended leaves nothing open).
  void ForgetWriters(const std::string& key);
  // Closes every parked writer, and the readers parked `readerSeconds` ago
  // or longer.
  void CloseIdle(double readerSeconds);
  void CloseAll();
  std::size_t size() const { return entries_.size(); }

  OpenFileCache() = default;
  ~OpenFileCache();
  OpenFileCache(const OpenFileCache&) = delete;
  OpenFileCache& operator=(const OpenFileCache&) = delete;

 private:
  void CloseEntry(std::size_t index);
  std::vector<ParkedFile> entries_;  // least recently parked first
};

}  // namespace tarnwick
