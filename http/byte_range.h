// The Range header of a request for a file: one byte range in one of its
// three forms, "bytes=a-b" (an end past the file is cut to its last byte),
// "bytes=a-" (to the end) and "bytes=-n" (the last n bytes; all of them
// when the file is shorter), so a client can resume a download.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick {

enum class RangeKind {
  kWholeFile,      // no usable range: several ranges, another unit, a malformed value
  kPartial,        // the bytes first..last (0-based, both included)
  kUnsatisfiable,  // no byte of the file lies in the range
};

struct ByteRange {
  RangeKind kind = RangeKind::kWholeFile;
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// The range that `value` (the header's value, blanks around it cut) asks
// of a file of `length` bytes. The unit "bytes" matches without regard to
// case; blanks around the range are allowed. An empty file satisfies no
// range.
ByteRange ParseByteRange(std::string_view value, std::int64_t length);

}  // namespace tarnwick
