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

#include "host/machine.h"

namespace tarnwick::fuzzing {

class FakeNetwork final : public InterruptHandler {
 public:
  struct Connection {
    int state = 0;
    bool control = false;
    std::deque<std::string> input;
    std::string output;
  };

  FakeNetwork(FarMemory& memory, std::vector<int> controlPorts) : memory_(memory), controlPorts_(std::move(controlPorts)) {
    infoSegment_ = memory_.Register(info_.data(), info_.size());
    connectionSegment_ = memory_.Register(record_.data(), record_.size());
    info_[0] = 127;
    info_[3] = 1;
    for (std::size_t i = 32; i < info_.size(); ++i) info_[i] = 0xFF;
  }

  std::vector<Connection> connections;
  std::string dataInput = "uploaded bytes";

  void HandleInterrupt(RegisterBlock& r) override {
    std::uint16_t function = r.ax;
    std::int16_t handle = static_cast<std::int16_t>(r.bx);
    Connection* c = (handle >= 0 && static_cast<std::size_t>(handle) < connections.size())
                        ? &connections[static_cast<std::size_t>(handle)]
                        : nullptr;
    r.dx &= 0xFF00;  // no error in DL
    switch (function) {
      case 0x00FF:
        r.ax = 0;
        r.es = infoSegment_;
        r.di = 0;
        break;
      case 0x1001: {
        Connection made;
        made.state = 4;
        for (int port : controlPorts_) made.control = made.control || port == r.bx;
        if (!made.control) made.input.push_back(dataInput);
        connections.push_back(made);
        r.bx = static_cast<std::uint16_t>(connections.size() - 1);
        break;
      }
      case 0x1000:
        r.bx = 0xFFFF;
        break;
      case 0x1100:
      case 0x1101:
        if (c) c->state = 0;
        break;
      case 0x1201: {
        r.ax = 0;
        if (!c || c->input.empty()) {
          if (c && !c->control && c->state == 4) c->state = 7;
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
      case 0x1304:
        if (c && c->state != 0) {
          if (const std::uint8_t* bytes = memory_.Resolve(r.es, r.di, r.cx)) {
            c->output.append(reinterpret_cast<const char*>(bytes), r.cx);
          }
        }
        break;
      case 0x1400:
        r.dx = static_cast<std::uint16_t>((c ? c->state : 0) << 8);
        record_.fill(0);
        record_[6] = 127;
        record_[9] = 1;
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
  std::array<std::uint8_t, 288> info_{};
  std::array<std::uint8_t, 16> record_{};
  std::uint16_t infoSegment_ = 0, connectionSegment_ = 0;
};

}  // namespace tarnwick::fuzzing
