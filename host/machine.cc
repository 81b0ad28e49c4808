#include "host/machine.h"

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
  if (offset > block.size || count > block.size - offset) return nullptr;
  return block.data + offset;
}

void Machine::Install(int vector, InterruptHandler* handler) {
  if (vector >= 0 && vector < 256) vectors_[static_cast<std::size_t>(vector)] = handler;
}

}  // namespace tarnwick
