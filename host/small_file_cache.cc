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
  found->second.lastUse = ++uses_;
  return found->second.content;
}

bool SmallFileCache::Keeps(const struct stat& info, std::int64_t nowSeconds) {
  return S_ISREG(info.st_mode) && info.st_size <= kMaximumFileBytes &&
         static_cast<std::int64_t>(info.st_ctim.tv_sec) + kSettleSeconds <= nowSeconds;
}

void SmallFileCache::Keep(const std::string& hostPath, const struct stat& info, std::int64_t nowSeconds,
                          std::shared_ptr<const std::string> content) {
  if (content == nullptr || !Keeps(info, nowSeconds)) return;
  const std::size_t bytes = content->size();
  if (static_cast<std::int64_t>(bytes) != info.st_size) return;
  Drop(entries_.find(hostPath));
  while (!entries_.empty() && totalBytes_ + bytes > kMaximumTotalBytes) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    Drop(oldest);
  }
  Entry entry = Describe(info);
  entry.lastUse = ++uses_;
  entry.bytes = bytes;
  entry.content = std::move(content);
  totalBytes_ += bytes;
  entries_.emplace(hostPath, std::move(entry));
}

void SmallFileCache::Drop(std::unordered_map<std::string, Entry>::iterator entry) {
  if (entry == entries_.end()) return;
  totalBytes_ -= entry->second.bytes;
  entries_.erase(entry);
}

}  // namespace tarnwick
