// What a found file is answered with, from the request's conditions: the
// whole file, one byte range of it, "not modified" (the client's copy is
// current) or "range not satisfiable". Decided in the order HTTP gives:
// If-Modified-Since first, then Range, which If-Range may overrule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// The conditional and range headers of a request, from the text as
// received (dates are written in mixed case).
struct RequestConditions {
  bool hasModifiedSince = false;  // a valid If-Modified-Since date
  std::int64_t modifiedSince = 0;
  bool hasRange = false;
  std::string range;
  bool hasIfRange = false;
  std::string ifRange;
};

RequestConditions ReadRequestConditions(std::string_view request);

struct FileAnswer {
  enum class Kind { kWhole, kPartial, kNotModified, kUnsatisfiable } kind = Kind::kWhole;
  std::int64_t start = 0;  // 0-based first byte of the body
  std::int64_t end = 0;    // 0-based byte after its last one
};

// A copy the client holds that is not older than the file (to the second)
// needs no body. Otherwise one satisfiable range is sent alone, unless
// If-Range names another version of the file than `lastModified` (an entity
// tag never matches, as no answer carries one); then the whole file goes.
// `hasTime` false: the file's time is unknown, so nothing is "not
// modified" and no If-Range matches.
FileAnswer ChooseFileAnswer(const RequestConditions& conditions, bool hasTime, std::int64_t lastModified,
                            std::int64_t fileSize);

}  // namespace tarnwick
