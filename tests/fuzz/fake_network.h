// A stand-in driver for the fuzz targets: connections live in memory. A
// passive open on a control port (the HTTP or FTP port) is established at
// once with a peer at 127.0.0.1 and reads what the target feeds it; any
// other passive open (a data port) is established too, hands out its fixed
// input once and then reports the peer gone. Active opens fail. Everything
// written is kept per handle for the target to check.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "host/driver_interface.h"
#include "host/machine.h"

namespace tarnwick::fuzzing {

class FakeNetwork final : public InterruptHandler {
 public:
  struct Connection {
    SocketState state = kStateClosed;
    bool control = false;
    std::deque<std::string> input;
    std::string output;
    bool peerReads = true;  // false: everything written stays queued for the peer
  };

  FakeNetwork(FarMemory& memory, std::vector<int> controlPorts) : memory_(memory), controlPorts_(std::move(controlPorts)) {
    infoSegment_ = memory_.Register(info_.data(), info_.size());
    connectionSegment_ = memory_.Register(record_.data(), record_.size());
    info_[kDriverInfoOwnAddress] = 127;
    info_[kDriverInfoOwnAddress + 3] = 1;
    for (std::size_t i = kDriverInfoText; i < info_.size(); ++i) info_[i] = kDriverInfoTextEnd;
  }

  std::vector<Connection> connections;
  std::string dataInput = "uploaded bytes";

  void HandleInterrupt(RegisterBlock& r) override {
    std::uint16_t function = r.ax;
    auto handle = static_cast<SocketHandle>(r.bx);
    Connection* c = (handle >= 0 && static_cast<std::size_t>(handle) < connections.size())
                        ? &connections[static_cast<std::size_t>(handle)]
                        : nullptr;
    SetErrorCode(r, kErrNone);
    switch (function) {
      case kDriverInformation:
        r.ax = 0;
        r.es = infoSegment_;
        r.di = 0;
        break;
      case kDriverPassiveOpen: {
        Connection made;
        made.state = kStateEstablished;
        for (int port : controlPorts_) made.control = made.control || port == r.bx;
        if (!made.control) made.input.push_back(dataInput);
        connections.push_back(made);
        r.bx = static_cast<std::uint16_t>(connections.size() - 1);
        break;
      }
      case kDriverActiveOpen:
        r.bx = kNoHandle;
        break;
      case kDriverClose:
      case kDriverCloseSecond:
        if (c) c->state = kStateClosed;
        break;
      case kDriverRead: {
        r.ax = 0;
        if (!c || c->input.empty()) {
          if (c && !c->control && c->state == kStateEstablished) c->state = kStateEnding;
          break;
        }
        std::string& front = c->input.front();
        std::size_t n = std::min<std::size_t>(front.size(), r.cx);
        if (std::uint8_t* target = memory_.Resolve(r.es, r.di, n)) std::memcpy(target, front.data(), n);
        front.erase(0, n);
        if (front.empty()) c->input.pop_front();
        r.ax = static_cast<std::uint16_t>(n);
        break;
      }
      case kDriverWrite:
        if (c && c->state != kStateClosed) {
          if (const std::uint8_t* bytes = memory_.Resolve(r.es, r.di, r.cx)) {
            c->output.append(reinterpret_cast<const char*>(bytes), r.cx);
          }
        }
        break;
      case kDriverStatus:
        SetStatus(r, static_cast<std::uint8_t>(c ? c->state : kStateClosed), kErrNone);
        record_.fill(0);
        record_[kConnectionPeerAddress] = 127;
        record_[kConnectionPeerAddress + 3] = 1;
        if (c && !c->peerReads) PutRecordLong(record_.data() + kConnectionQueuedBytes, static_cast<std::uint32_t>(c->output.size()));
        r.es = connectionSegment_;
        r.di = 0;
        break;
      default:
        break;
    }
  }

 private:
  FarMemory& memory_;
  std::vector<int> controlPorts_;
  std::array<std::uint8_t, kDriverInfoRecordSize> info_{};
  std::array<std::uint8_t, kConnectionRecordSize> record_{};
  std::uint16_t infoSegment_ = 0, connectionSegment_ = 0;
};

}  // namespace tarnwick::fuzzing
