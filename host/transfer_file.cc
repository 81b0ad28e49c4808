#include "host/transfer_file.h"

namespace tarnwick {

FileErrorCode TransferFile::Open(const DosFiles& files, std::string_view path, OpenMode mode, double now) {
  // The cheap tests first: this runs for every chunk.
  if (now - openedAt_ < kRecheckSeconds && now >= openedAt_ && mode == mode_ && file_.IsOpen() && path == path_) {
    return kFileOk;
  }
  Close();
  FileErrorCode code = files.Open(path, mode, file_);
  if (code != kFileOk) return code;
  path_.assign(path);
  mode_ = mode;
  openedAt_ = now;
  length_ = file_.Length();
  return kFileOk;
}

FileErrorCode TransferFile::Read(std::int64_t position, std::int64_t count, std::string& bytes) {
  FileErrorCode code = file_.Seek(position);
  if (code != kFileOk) {
    bytes.clear();
    return code;
  }
  return file_.Read(count, bytes);
}

FileErrorCode TransferFile::Write(std::string_view bytes) {
  FileErrorCode code = file_.Write(bytes);
  if (file_.IsOpen()) length_ = file_.Length();
  return code;
}

void TransferFile::Close() {
  if (!file_.IsOpen() && path_.empty()) return;
  file_.Close();
  path_.clear();
  length_ = 0;
}

}  // namespace tarnwick
