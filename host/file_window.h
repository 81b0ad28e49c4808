// A window on an open file: the file's bytes mapped read-only into memory
// and made known to a FarMemory table, so that a driver handed bytes from
// it can send them from the file without copying them (see FarMemory).
// Nothing reads the mapped bytes unless someone touches them; the window
// costs no page until then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "host/machine.h"

namespace tarnwick {

class FileWindow {
 public:
  FileWindow() = default;
  ~FileWindow() { Close(); }
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;
  FileWindow(FileWindow&& other) noexcept { *this = std::move(other); }
  FileWindow& operator=(FileWindow&& other) noexcept;

  // Maps the first `length` bytes of the open file `descriptor` and makes
  // them known to `memory`. False (and no window) when the host cannot map
  // them; the file is then read as any other.
  bool Open(FarMemory& memory, int descriptor, std::int64_t length);
  void Close();
  bool IsOpen() const { return base_ != nullptr; }
  const std::uint8_t* data() const { return base_; }
  std::size_t size() const { return size_; }

 private:
  FarMemory* memory_ = nullptr;
  const std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
  std::uint32_t number_ = 0;
};

}  // namespace tarnwick
