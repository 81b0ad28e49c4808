// A stand-in driver for tests of the socket layer: it records every register
// block it receives (and the bytes a write points at) and answers each call
// from a script of replies, or leaves the registers as they came when the
// script has run out. It shows its own information and connection records
// through ES:DI, as a resident driver does.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/driver_interface.h"
#include "host/machine.h"

namespace tarnwick::testing {

class RecordingDriver final : public InterruptHandler {
 public:
  using Reply = std::function<void(RegisterBlock&)>;

  explicit RecordingDriver(FarMemory& memory);
  ~RecordingDriver() override;

  void HandleInterrupt(RegisterBlock& registers) override;

  // Queues the answer to the next unanswered call.
  void Then(Reply reply) { script_.push_back(std::move(reply)); }
  // Ready-made answers.
  void ThenAnswerInformation(std::string_view text, std::array<std::uint8_t, 4> ownAddress);
  void ThenAnswerOpen(std::int16_t handle, std::uint16_t error = 0);
  void ThenAnswerStatus(int state, std::array<std::uint8_t, 4> peer = {}, std::uint32_t queued = 0);
  void ThenAnswerRead(std::string_view bytes);
  void ThenLeaveAsItCame() {
    Then([](RegisterBlock&) {});
  }

  // Every register block received, in order, as it came in.
  const std::vector<RegisterBlock>& calls() const { return calls_; }
  // The bytes of each write call, in order.
  const std::vector<std::string>& written() const { return written_; }
  void Forget() {
    calls_.clear();
    written_.clear();
  }

  // The driver's own records, which replies may fill.
  std::array<std::uint8_t, kDriverInfoRecordSize> info{};
  std::array<std::uint8_t, kConnectionRecordSize> connection{};
  std::uint16_t infoSegment() const { return infoSegment_; }
  std::uint16_t connectionSegment() const { return connectionSegment_; }

 private:
  FarMemory& memory_;
  std::uint16_t infoSegment_, connectionSegment_;
  std::deque<Reply> script_;
  std::vector<RegisterBlock> calls_;
  std::vector<std::string> written_;
};

}  // namespace tarnwick::testing
