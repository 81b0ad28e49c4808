/*
 * Reduces the conditional headers of a request to one decision about the body.
 * ReadRequestConditions copies the values it needs, so they stay valid when the caller later
 * overwrites the request text. ChooseFileAnswer starts from the whole file and changes that only
 * when a condition holds.
 */
#include "http/file_answer.h"

#include "http/byte_range.h"
#include "http/http_date.h"
#include "http/request_headers.h"

namespace tarnwick {

RequestConditions ReadRequestConditions(std::string_view request) {
  RequestConditions conditions;
  std::string_view value;
  if (FindHeaderValue(request, "If-Modified-Since", value)) {
    // A date that does not parse leaves the flag false, as if the header were absent.
    conditions.hasModifiedSince = ParseHttpDate(value, conditions.modifiedSince);
  }
  if (FindHeaderValue(request, "Range", value)) {
    conditions.hasRange = true;
    conditions.range = std::string(value);
  }
  if (FindHeaderValue(request, "If-Range", value)) {
    conditions.hasIfRange = true;
    conditions.ifRange = std::string(value);
  }
  return conditions;
}

FileAnswer ChooseFileAnswer(const RequestConditions& conditions, bool hasTime, std::int64_t lastModified,
                            std::int64_t fileSize) {
  FileAnswer answer{FileAnswer::Kind::kWhole, 0, fileSize};
  if (hasTime && conditions.hasModifiedSince && conditions.modifiedSince >= lastModified) {
    answer.kind = FileAnswer::Kind::kNotModified;
    return answer;
  }
  if (!conditions.hasRange) return answer;
  if (conditions.hasIfRange) {
    std::int64_t validator = 0;
    // The dates must be equal, because a part can only be joined to bytes of the same version.
    if (!hasTime || !ParseHttpDate(conditions.ifRange, validator) || validator != lastModified) return answer;
  }
  ByteRange range = ParseByteRange(conditions.range, fileSize);
  if (range.kind == RangeKind::kUnsatisfiable) answer.kind = FileAnswer::Kind::kUnsatisfiable;
  // The inclusive last byte becomes an exclusive end: 0 to 499 is stored as 0 and 500.
  if (range.kind == RangeKind::kPartial) answer = {FileAnswer::Kind::kPartial, range.first, range.last + 1};
  return answer;
}

}  // namespace tarnwick
