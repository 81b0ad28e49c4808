/*
 * Maps a file and registers the mapping with a FarMemory, which must outlive the open window
 * because closing it, also from the destructor, calls back into it.
 */
#include "host/file_window.h"

#include <sys/mman.h>

#include <utility>

namespace tarnwick {

FileWindow& FileWindow::operator=(FileWindow&& other) noexcept {
  if (this != &other) {
    Close();
    // Moving keeps the mapping's address, so its registration stays valid and only the ownership
    // passes on.
    memory_ = std::exchange(other.memory_, nullptr);
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
    number_ = std::exchange(other.number_, 0);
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
  number_ = memory.AddFileWindow(base_, size_, descriptor);
  return true;
}

void FileWindow::Close() {
  if (base_ == nullptr) return;
  // Unregistered before unmapping, so the table does not list an address range that is gone.
  memory_->RemoveFileWindow(number_);
  munmap(const_cast<std::uint8_t*>(base_), size_);
  memory_ = nullptr;
  base_ = nullptr;
  size_ = 0;
  number_ = 0;
}

}  // namespace tarnwick
