/*
 * Plays a resident driver for a test: each interrupt is logged, then answered by the next queued
 * reply. The Then functions only queue lambdas; record bytes and registers change when
 * HandleInterrupt runs them, so a record shows the latest answer rather than a history. The
 * constructor maps both records into far memory and the destructor unmaps them, so the FarMemory
 * must outlive this object.
 */
#include "tests/support/recording_driver.h"

#include <algorithm>

namespace tarnwick::testing {

RecordingDriver::RecordingDriver(FarMemory& memory) : memory_(memory) {
  infoSegment_ = memory_.Register(info.data(), info.size());
  connectionSegment_ = memory_.Register(connection.data(), connection.size());
}

RecordingDriver::~RecordingDriver() {
  memory_.Unregister(infoSegment_);
  memory_.Unregister(connectionSegment_);
}

void RecordingDriver::HandleInterrupt(RegisterBlock& registers) {
  // Copied before the reply runs, because the reply overwrites the same block.
  calls_.push_back(registers);
  if (registers.ax == kDriverWrite) {
    const std::uint8_t* bytes = memory_.Resolve(registers.es, registers.di, registers.cx);
    // A range that does not resolve still adds an empty string, so written() keeps one entry per
    // write call.
    written_.emplace_back(bytes ? std::string(reinterpret_cast<const char*>(bytes), registers.cx) : std::string());
  }
  if (script_.empty()) return;
  // Taken off the queue before it runs, so a reply may queue further replies.
  Reply reply = std::move(script_.front());
  script_.pop_front();
  reply(registers);
}

void RecordingDriver::ThenAnswerInformation(std::string_view text, std::array<std::uint8_t, 4> ownAddress) {
  Then([this, text = std::string(text), ownAddress](RegisterBlock& r) {
    info.fill(0);
    std::copy(ownAddress.begin(), ownAddress.end(), info.begin() + kDriverInfoOwnAddress);
    std::copy(text.begin(), text.end(), info.begin() + kDriverInfoText);
    r.ax = 0;
    r.es = infoSegment_;
    r.di = 0;
  });
}

void RecordingDriver::ThenAnswerOpen(std::int16_t handle, std::uint16_t error) {
  Then([handle, error](RegisterBlock& r) {
    // A negative handle keeps its bit pattern: -1 goes out as 65535 in BX.
    r.bx = static_cast<std::uint16_t>(handle);
    r.ax = error;
  });
}

void RecordingDriver::ThenAnswerStatus(int state, std::array<std::uint8_t, 4> peer, std::uint32_t queued) {
  Then([this, state, peer, queued](RegisterBlock& r) {
    connection.fill(0);
    std::copy(peer.begin(), peer.end(), connection.begin() + kConnectionPeerAddress);
    PutRecordLong(connection.data() + kConnectionQueuedBytes, queued);
    SetStatus(r, static_cast<std::uint8_t>(state), kErrNone);
    r.es = connectionSegment_;
    r.di = 0;
  });
}

void RecordingDriver::ThenAnswerRead(std::string_view bytes) {
  Then([this, bytes = std::string(bytes)](RegisterBlock& r) {
    std::uint8_t* buffer = memory_.Resolve(r.es, r.di, bytes.size());
    if (buffer != nullptr) std::copy(bytes.begin(), bytes.end(), buffer);
    r.ax = static_cast<std::uint16_t>(bytes.size());
  });
}

}  // namespace tarnwick::testing
