// The emulated machine that the socket layer calls into: the ten-word
// register record, a table of memory blocks reached by far pointers
// (segment:offset), and the software-interrupt vectors where a resident
// driver is installed. A real resident driver reads and writes the caller's
// memory through ES:DI; here the caller registers its blocks first, and a
// segment number names a block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick {

// AX, BX, CX, DX, BP, SI, DI, FLAGS, DS, ES in this order.
struct RegisterBlock {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, flags = 0, ds = 0, es = 0;
  bool operator==(const RegisterBlock&) const = default;
};

// Where bytes of a file window lie in their file (FarMemory::FindFileWindow).
struct FileWindowSpot {
  int descriptor = -1;      // the open file the window shows
  std::int64_t offset = 0;  // 0-based offset of the first byte in it
  std::uint32_t window = 0;  // which window: never the same for two
};

// Memory blocks reachable by far pointers. Segment 0 is never handed out.
//
// Some memory is a window on an open file: a mapping that shows the file's
// bytes from its start. The table knows those windows too, so that whoever
// is handed bytes that lie in one (a driver's write) may take them from the
// file itself instead of copying them.
class FarMemory {
 public:
  // Makes `size` bytes at `block` reachable as segment:0 .. segment:size-1.
  // The block must outlive this table.
  std::uint16_t Register(std::uint8_t* block, std::size_t size);
  // Makes a registered block unreachable (its owner is going away); the
  // segment number is not handed out again.
  void Unregister(std::uint16_t segment);
  // Points a registered segment at another block, such as a caller's own
  // bytes for the length of one call; nullptr leaves it pointing nowhere.
  void Retarget(std::uint16_t segment, std::uint8_t* block, std::size_t size);
  // The address of `count` bytes at segment:offset, or nullptr when they do
  // not lie wholly inside one registered block.
  std::uint8_t* Resolve(std::uint16_t segment, std::uint16_t offset, std::size_t count) const;

  // Makes `size` bytes at `base` known as a window on the open file
  // `descriptor` (base shows its first byte). The number names the window
  // for RemoveFileWindow and in every spot found in it.
  std::uint32_t AddFileWindow(const std::uint8_t* base, std::size_t size, int descriptor);
  void RemoveFileWindow(std::uint32_t window);
  // Whether all `count` bytes at `bytes` lie in one known window; where, in
  // `spot`.
  bool FindFileWindow(const std::uint8_t* bytes, std::size_t count, FileWindowSpot& spot) const;

 private:
  struct Block {
    std::uint8_t* data;
    std::size_t size;
  };
  std::vector<Block> blocks_;  // segment n is blocks_[n - 1]
  struct Window {
    const std::uint8_t* base;
    std::size_t size;
    int descriptor;
    std::uint32_t number;
  };
  std::vector<Window> windows_;  // a handful: one a running download
  std::uint32_t lastWindow_ = 0;
};

// A resident program answering a software interrupt.
class InterruptHandler {
 public:
  virtual ~InterruptHandler() = default;
  // Runs the call described by `registers` and leaves the results in them.
  virtual void HandleInterrupt(RegisterBlock& registers) = 0;
};

class Machine {
 public:
  FarMemory& memory() { return memory_; }
  const FarMemory& memory() const { return memory_; }

  // Installs `handler` at `vector` (0 to 255); nullptr removes it.
  void Install(int vector, InterruptHandler* handler);
  // Raises interrupt `vector` with `registers`. A vector with nothing
  // installed returns at once and leaves the registers as they were.
  // Inline: the socket layer raises it a dozen times on every pass.
  void Raise(int vector, RegisterBlock& registers) {
    if (vector < 0 || vector > 255) return;
    InterruptHandler* handler = vectors_[static_cast<std::size_t>(vector)];
    if (handler != nullptr) handler->HandleInterrupt(registers);
  }

 private:
  FarMemory memory_;
  std::array<InterruptHandler*, 256> vectors_{};
};

}  // namespace tarnwick
