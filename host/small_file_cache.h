// The whole content of small files read lately, with what the host said of
// each file when it was read (device, inode, size, modification and change
// times). An open for reading asks the host about the path anyway; when the
// answer shows the same file unchanged, its content is served from here,
// without opening, reading and closing it again.
//
// A change of a file always changes its change time (ctime), which nobody
// can set back. But a time has a granularity (a clock tick; two seconds on
// some file systems), so a file changed twice within one tick, to the same
// size, would look unchanged. A file is therefore only kept once its last
// change lies kSettleSeconds in the past: any later change is stamped with
// a later time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

struct stat;

namespace tarnwick {

class SmallFileCache {
 public:
  static constexpr std::int64_t kMaximumFileBytes = 32 * 1024;
  static constexpr std::size_t kMaximumTotalBytes = 256 * 1024;
  static constexpr std::int64_t kSettleSeconds = 3;
  // What an entry costs besides its content and its path (held twice), as
  // the total counts.
  static constexpr std::size_t kEntryOverheadBytes = 128;

  // The content kept for `hostPath`, when `info` (what the host says of
  // that path now) shows the very file it was read from, unchanged; none
  // otherwise.
  std::shared_ptr<const std::string> Find(const std::string& hostPath, const struct stat& info);
  // Whether a file that `info` describes would be kept, at wall-clock time
  // `nowSeconds`: a regular file small enough, settled since its last change.
  static bool Keeps(const struct stat& info, std::int64_t nowSeconds);
  // Keeps `content`, read whole from the file `info` describes, for
  // `hostPath` (when Keeps allows it), letting the least recently used go
  // to stay within kMaximumTotalBytes (contents, paths and a fixed cost
  // for each entry).
  void Keep(const std::string& hostPath, const struct stat& info, std::int64_t nowSeconds,
            std::shared_ptr<const std::string> content);
  std::size_t totalBytes() const { return totalBytes_; }

 private:
  struct Entry {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0, changedNanoseconds = 0;
    std::shared_ptr<const std::string> content;
    std::size_t bytes = 0;  // what the entry counts for in the total
    std::list<std::string>::iterator place;  // in order_
  };
  void Drop(std::unordered_map<std::string, Entry>::iterator entry);
  static Entry Describe(const struct stat& info);
  static bool SameFile(const Entry& a, const Entry& b);

  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> order_;  // the kept paths, the most recently used first
  std::size_t totalBytes_ = 0;
};

}  // namespace tarnwick
