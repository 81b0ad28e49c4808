#include "host/file_window.h"

#include <sys/mman.h>
#include <sys/stat.h>

namespace tarnwick {

FileWindow& FileWindow::operator=(FileWindow&& other) noexcept {
  if (this != &other) {
    Close();
    memory_ = other.memory_;
    base_ = other.base_;
    size_ = other.size_;
    descriptor_ = other.descriptor_;
    number_ = other.number_;
    other.memory_ = nullptr;
    other.base_ = nullptr;
    other.size_ = 0;
    other.descriptor_ = -1;
    other.number_ = 0;
  }
  return *this;
}

bool FileWindow::Open(FarMemory& memory, int descriptor, std::int64_t length) {
  Close();
  if (length <= 0 || descriptor < 0) return false;
  const auto size = static_cast<std::size_t>(length);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, descriptor, 0);
  if (mapped == MAP_FAILED) return false;
  memory_ = &memory;
  base_ = static_cast<const std::uint8_t*>(mapped);
  size_ = size;
  descriptor_ = descriptor;
  number_ = memory.AddFileWindow(base_, size_, descriptor_);
  return true;
}

void FileWindow::Close() {
  if (base_ == nullptr) return;
  memory_->RemoveFileWindow(number_);
  munmap(const_cast<std::uint8_t*>(base_), size_);
  memory_ = nullptr;
  base_ = nullptr;
  size_ = 0;
  descriptor_ = -1;
  number_ = 0;
}

std::int64_t FileWindow::FileLength() const {
  struct stat info;
  if (descriptor_ < 0 || fstat(descriptor_, &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

}  // namespace tarnwick
