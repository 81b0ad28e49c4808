#include "host/small_file_cache.h"

#include <sys/stat.h>

#include <utility>

namespace tarnwick {

SmallFileCache::Entry SmallFileCache::Describe(const struct stat& info) {
  Entry entry;
  entry.device = static_cast<std::uint64_t>(info.st_dev);
  entry.inode = static_cast<std::uint64_t>(info.st_ino);
  entry.size = static_cast<std::int64_t>(info.st_size);
  entry.modifiedSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  entry.modifiedNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  entry.changedSeconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
  entry.changedNanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
  return entry;
}

bool SmallFileCache::SameFile(const Entry& a, const Entry& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedSeconds == b.modifiedSeconds &&
         a.modifiedNanoseconds == b.modifiedNanoseconds && a.changedSeconds == b.changedSeconds &&
         a.changedNanoseconds == b.changedNanoseconds;
}

std::shared_ptr<const std::string> SmallFileCache::Find(const std::string& hostPath, const struct stat& info) {
  auto found = entries_.find(hostPath);
  if (found == entries_.end()) return nullptr;
  if (!S_ISREG(info.st_mode) || !SameFile(found->second, Describe(info))) {
    // The path shows another file now, or this one changed: what was kept
    // of it will not be asked for again.
    Drop(found);
    return nullptr;
  }
  // Now the most recently used: to the front of the order.
  order_.splice(order_.begin(), order_, found->second.place);
  return found->second.content;
}

bool SmallFileCache::Keeps(const struct stat& info, std::int64_t nowSeconds) {
  return S_ISREG(info.st_mode) && info.st_size <= kMaximumFileBytes &&
         static_cast<std::int64_t>(info.st_ctim.tv_sec) + kSettleSeconds <= nowSeconds;
}

void SmallFileCache::Keep(const std::string& hostPath, const struct stat& info, std::int64_t nowSeconds,
                          std::shared_ptr<const std::string> content) {
  if (content == nullptr || !Keeps(info, nowSeconds)) return;
  if (static_cast<std::int64_t>(content->size()) != info.st_size) return;
  // The entry's own memory counts too, so that many empty files cannot
  // grow the cache without bound.
  const std::size_t bytes = content->size() + 2 * hostPath.size() + kEntryOverheadBytes;  // the path twice: key and order
  Drop(entries_.find(hostPath));
  while (!order_.empty() && totalBytes_ + bytes > kMaximumTotalBytes) Drop(entries_.find(order_.back()));
  Entry entry = Describe(info);
  entry.bytes = bytes;
  entry.content = std::move(content);
  order_.push_front(hostPath);
  entry.place = order_.begin();
  totalBytes_ += bytes;
  entries_.emplace(hostPath, std::move(entry));
}

void SmallFileCache::Drop(std::unordered_map<std::string, Entry>::iterator entry) {
  if (entry == entries_.end()) return;
  totalBytes_ -= entry->second.bytes;
  order_.erase(entry->second.place);
  entries_.erase(entry);
}

}  // namespace tarnwick
