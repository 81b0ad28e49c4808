/*
 * Keeps the tables behind far pointers, file windows and interrupts. A segment is a 1-based index
 * into blocks_, so slots are emptied or repointed but never erased, while windows are looked up by
 * a running number and can be erased. Blocks, descriptors and handlers are borrowed: nothing here
 * frees or closes them.
 */
#include "host/machine.h"

#include <cstdint>
#include <vector>

namespace tarnwick {

std::uint16_t FarMemory::Register(std::uint8_t* block, std::size_t size) {
  blocks_.push_back(Block{block, size});
  return static_cast<std::uint16_t>(blocks_.size());
}

void FarMemory::Unregister(std::uint16_t segment) {
  if (segment != 0 && segment <= blocks_.size()) blocks_[segment - 1] = Block{nullptr, 0};
}

void FarMemory::Retarget(std::uint16_t segment, std::uint8_t* block, std::size_t size) {
  if (segment != 0 && segment <= blocks_.size()) blocks_[segment - 1] = Block{block, block == nullptr ? 0 : size};
}

std::uint8_t* FarMemory::Resolve(std::uint16_t segment, std::uint16_t offset, std::size_t count) const {
  if (segment == 0 || segment > blocks_.size()) return nullptr;
  const Block& block = blocks_[segment - 1];
  if (block.data == nullptr) return nullptr;
  // Subtracting after the offset check avoids a sum that could wrap. With size 10 and offset 8,
  // count 2 fits and 3 is refused; offset 10 passes only with count 0.
  if (offset > block.size || count > block.size - offset) return nullptr;
  return block.data + offset;
}

std::uint32_t FarMemory::AddFileWindow(const std::uint8_t* base, std::size_t size, int descriptor) {
  windows_.push_back(Window{base, size, descriptor, ++lastWindow_});
  return lastWindow_;
}

void FarMemory::RemoveFileWindow(std::uint32_t window) {
  std::erase_if(windows_, [window](const Window& w) { return w.number == window; });
}

bool FarMemory::FindFileWindow(const std::uint8_t* bytes, std::size_t count, FileWindowSpot& spot) const {
  // Compared as numbers: the bytes may lie in another block altogether.
  const auto at = reinterpret_cast<std::uintptr_t>(bytes);
  for (const Window& w : windows_) {
    const auto base = reinterpret_cast<std::uintptr_t>(w.base);
    // Testing `at >= base` first keeps the subtraction from wrapping; a zero count at the window's
    // very end still matches.
    if (at >= base && at - base <= w.size && count <= w.size - (at - base)) {
      spot = FileWindowSpot{w.descriptor, static_cast<std::int64_t>(at - base), w.number};
      return true;
    }
  }
  return false;
}

void Machine::Install(int vector, InterruptHandler* handler) {
  if (vector >= 0 && vector < 256) vectors_[static_cast<std::size_t>(vector)] = handler;
}

}  // namespace tarnwick
