/*
 * Checks a cache of whole file contents, keyed by path, against made-up stat records and a fixed
 * clock, so no real file or waiting is involved. Each test builds a description with SettledFile
 * and content of matching length with Content, hands both to Keep, then asks Find with the same or
 * an altered description. A null answer means a miss, and totalBytes shows whether an entry is
 * still being held.
 */
#include "host/small_file_cache.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarnwick {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

// A regular file whose modification and change times both lie 100 seconds before kNow, so a test
// that needs one reason for refusal alters just that field. The nanoseconds differ (5 and 7), so
// the two times are not interchangeable.
struct stat SettledFile(std::int64_t size) {
  struct stat info {};
  info.st_mode = S_IFREG | 0644;
  info.st_dev = 8;
  info.st_ino = 1234;
  info.st_size = size;
  info.st_mtim = {kNow - 100, 5};
  info.st_ctim = {kNow - 100, 7};
  return info;
}

std::shared_ptr<const std::string> Content(std::int64_t size) {
  return std::make_shared<const std::string>(static_cast<std::size_t>(size), 'x');
}

TEST(SmallFileCacheTest, AKeptFileIsFoundOnlyWhileTheHostShowsItUnchanged) {
  struct Change {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*apply)(struct stat&);
  };
  const Change kChanges[] = {
      {"another device", [](struct stat& s) { s.st_dev += 1; }},
      {"another inode", [](struct stat& s) { s.st_ino += 1; }},
      {"another size", [](struct stat& s) { s.st_size += 1; }},
      {"modified a second later", [](struct stat& s) { s.st_mtim.tv_sec += 1; }},
      {"modified a nanosecond later", [](struct stat& s) { s.st_mtim.tv_nsec += 1; }},
      {"changed a second later", [](struct stat& s) { s.st_ctim.tv_sec += 1; }},
      {"changed a nanosecond later", [](struct stat& s) { s.st_ctim.tv_nsec += 1; }},
      {"now a directory", [](struct stat& s) { s.st_mode = S_IFDIR | 0755; }},
  };
  for (const Change& change : kChanges) {
    // A fresh cache for each case, since the mismatching Find below drops the entry.
    SmallFileCache cache;
    const struct stat info = SettledFile(1024);
    cache.Keep("/w/a.htm", info, kNow, Content(1024));
    ASSERT_NE(cache.Find("/w/a.htm", info), nullptr) << change.what;
    // The same description under another path must miss: the path is part of the match.
    EXPECT_EQ(cache.Find("/w/b.htm", info), nullptr) << change.what;
    struct stat changed = info;
    change.apply(changed);
    EXPECT_EQ(cache.Find("/w/a.htm", changed), nullptr) << change.what;
    // Once seen changed, it is gone, even if the old description came back.
    EXPECT_EQ(cache.Find("/w/a.htm", info), nullptr) << change.what;
    EXPECT_EQ(cache.totalBytes(), 0u) << change.what;
  }
}

TEST(SmallFileCacheTest, OnlySmallRegularFilesSettledSinceTheirLastChangeAreKept) {
  const struct stat settled = SettledFile(SmallFileCache::kMaximumFileBytes);
  EXPECT_TRUE(SmallFileCache::Keeps(settled, kNow));
  struct stat recent = settled;
  // One second short of the settling time is refused; exactly that age, two lines on, is accepted.
  recent.st_ctim.tv_sec = kNow - SmallFileCache::kSettleSeconds + 1;
  EXPECT_FALSE(SmallFileCache::Keeps(recent, kNow));
  recent.st_ctim.tv_sec = kNow - SmallFileCache::kSettleSeconds;
  EXPECT_TRUE(SmallFileCache::Keeps(recent, kNow));
  struct stat future = settled;
  future.st_ctim.tv_sec = kNow + 60;  // a clock set back since
  EXPECT_FALSE(SmallFileCache::Keeps(future, kNow));
  EXPECT_FALSE(SmallFileCache::Keeps(SettledFile(SmallFileCache::kMaximumFileBytes + 1), kNow));
  struct stat pipe = settled;
  pipe.st_mode = S_IFIFO | 0644;
  EXPECT_FALSE(SmallFileCache::Keeps(pipe, kNow));

  SmallFileCache cache;
  struct stat unsettled = settled;
  unsettled.st_ctim.tv_sec = kNow - 1;
  // The content has the full length here, so the change time one second ago is the one reason to
  // refuse it.
  cache.Keep("/w/recent", unsettled, kNow, Content(settled.st_size));
  // Content that is not the file's whole length is not kept either.
  cache.Keep("/w/short", settled, kNow, Content(settled.st_size - 1));
  EXPECT_EQ(cache.totalBytes(), 0u);
}

TEST(SmallFileCacheTest, TheLeastRecentlyUsedGoToStayWithinTheTotal) {
  const std::int64_t size = SmallFileCache::kMaximumFileBytes;
  SmallFileCache cache;
  struct stat info = SettledFile(size);
  int kept = 0;
  // Stops once two more files of this size no longer fit, so the two Keep calls after the loop
  // must push something out.
  for (; cache.totalBytes() + static_cast<std::size_t>(size) * 2 <= SmallFileCache::kMaximumTotalBytes; ++kept) {
    cache.Keep("/w/" + std::to_string(kept), info, kNow, Content(size));
  }
  ASSERT_GT(kept, 2);
  // This lookup moves the oldest entry to the front, which leaves /w/1 as the next to go.
  ASSERT_NE(cache.Find("/w/0", info), nullptr);  // now the most recently used
  cache.Keep("/w/new", info, kNow, Content(size));
  cache.Keep("/w/newer", info, kNow, Content(size));
  EXPECT_LE(cache.totalBytes(), SmallFileCache::kMaximumTotalBytes);
  EXPECT_NE(cache.Find("/w/0", info), nullptr);
  EXPECT_EQ(cache.Find("/w/1", info), nullptr);
  EXPECT_NE(cache.Find("/w/new", info), nullptr);
  EXPECT_NE(cache.Find("/w/newer", info), nullptr);
  // Keeping a path again replaces what it held.
  const std::size_t before = cache.totalBytes();
  cache.Keep("/w/new", info, kNow, Content(size));
  EXPECT_EQ(cache.totalBytes(), before);

  // Empty files cost their entries: a flood of them stays within the total.
  SmallFileCache empties;
  const struct stat empty = SettledFile(0);
  for (int i = 0; i < 100000; ++i) empties.Keep("/w/empty" + std::to_string(i), empty, kNow, Content(0));
  EXPECT_LE(empties.totalBytes(), SmallFileCache::kMaximumTotalBytes);
  // The last one kept is present and the first is gone, so room was made by dropping old entries,
  // not by refusing new ones.
  EXPECT_NE(empties.Find("/w/empty99999", empty), nullptr);
  EXPECT_EQ(empties.Find("/w/empty0", empty), nullptr);
}

}  // namespace
}  // namespace tarnwick
