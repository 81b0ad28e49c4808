#include "host/transfer_file.h"

#include <algorithm>
#include <utility>

namespace tarnwick {

FileErrorCode TransferFile::Open(const DosFiles& files, std::string_view path, OpenMode mode, double now) {
  // The cheap tests first: this runs for every chunk.
  if (now - openedAt_ < kRecheckSeconds && now >= openedAt_ && mode == mode_ && file_.IsOpen() && path == path_) {
    return kFileOk;
  }
  DosFile fresh;
  FileErrorCode code = files.Open(path, mode, fresh);
  // The recheck of a file shown through a window: when the path still
  // opens the same file at the same length, the window and its descriptor
  // stay (a new mapping costs more than the check).
  if (code == kFileOk && window_.IsOpen() && mode == mode_ && path == path_ && fresh.SameFileAs(file_) &&
      fresh.Length() == length_) {
    openedAt_ = now;
    return kFileOk;
  }
  Release();
  if (code != kFileOk) return code;
  file_ = std::move(fresh);
  path_.assign(path);
  mode_ = mode;
  openedAt_ = now;
  length_ = file_.Length();
  if (mode == OpenMode::kRead && length_ >= kWindowMinimumBytes && files.windowTable() != nullptr &&
      file_.OpenWindow(*files.windowTable(), length_, window_)) {
    windowLength_ = length_;
    askedThrough_ = static_cast<std::int64_t>(kReadAheadBytes);
  }
  return kFileOk;
}

FileErrorCode TransferFile::Read(std::int64_t position, std::int64_t count, std::string_view& bytes) {
  bytes = {};
  if (count <= 0) return file_.IsOpen() ? kFileOk : kBadFileNumber;
  const std::int64_t from = position - 1;
  if (window_.IsOpen() && from >= 0 && from + count <= static_cast<std::int64_t>(window_.size())) {
    if (from + count > askedThrough_) {
      std::int64_t length = file_.CurrentLength();
      if (length < 0) return kDeviceIoError;
      windowLength_ = length;
      askedThrough_ = from + static_cast<std::int64_t>(kReadAheadBytes);
    }
    // The window shows the file as long as it was at the open; what it has
    // lost since reads as missing.
    const std::int64_t available = std::clamp<std::int64_t>(windowLength_ - from, 0, count);
    bytes = std::string_view(reinterpret_cast<const char*>(window_.data()) + from, static_cast<std::size_t>(available));
    return kFileOk;
  }
  const std::int64_t aheadEnd = aheadStart_ + static_cast<std::int64_t>(ahead_.size());
  if (aheadStart_ == 0 || position < aheadStart_ || position + count > aheadEnd) {
    aheadStart_ = 0;
    FileErrorCode code = file_.Seek(position);
    if (code == kFileOk) code = file_.Read(std::max<std::int64_t>(count, kReadAheadBytes), ahead_);
    if (code != kFileOk) {
      ahead_.clear();
      return code;
    }
    aheadStart_ = position;
  }
  const auto offset = static_cast<std::size_t>(position - aheadStart_);
  bytes = std::string_view(ahead_).substr(offset, static_cast<std::size_t>(count));
  return kFileOk;
}

FileErrorCode TransferFile::Write(std::string_view bytes) {
  aheadStart_ = 0;
  FileErrorCode code = file_.Write(bytes);
  if (file_.IsOpen()) length_ = file_.Length();
  return code;
}

void TransferFile::Release() {
  window_.Close();
  file_.Close();
  path_.clear();
  length_ = 0;
  aheadStart_ = 0;
  ahead_.clear();
}

void TransferFile::Close() {
  if (file_.IsOpen() || !path_.empty()) Release();
  if (ahead_.capacity() > std::string().capacity()) {
    ahead_.clear();
    ahead_.shrink_to_fit();
  }
}

}  // namespace tarnwick
