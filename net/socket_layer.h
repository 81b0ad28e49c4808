// The socket layer: the operations the servers use (probe the driver, listen,
// connect, read, write, send a line, ask a connection's state and its peer,
// close), each a short fixed sequence of driver calls through CallDriver.
// The layer owns the driver's vector, the shared input and output register
// blocks, the time-out, the copy of the driver's information record and two
// 4096-byte buffers, all registered as far memory so the driver can reach
// them through ES:DI. Nothing here loops on the network.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/driver_interface.h"
#include "host/machine.h"

namespace tarnwick {

constexpr SocketHandle kNoConnection = -1;  // the servers' own "no connection"

constexpr std::size_t kDriverBufferSize = 4096;

// The copy of the driver's information record that TcpStartup fills.
struct DriverInfo {
  std::array<std::uint8_t, 4> ownAddress{};
  std::uint32_t value4 = 0, value8 = 0, value12 = 0, value16 = 0;
  std::uint16_t value20 = 0;
  std::uint8_t byte22 = 0, byte23 = 0;
  std::uint16_t value26 = 0, value28 = 0;
  std::string text;
  int textLength = 0;
};

// Whether `state` is a connection that still takes our bytes: established,
// or its peer has shut only its own side (a half-close).
constexpr bool CarriesOurBytes(SocketState state) {
  return state == kStateEstablished || state == kStateEnding;
}

// What one status call tells about a connection.
struct ConnectionStatus {
  SocketState state = kStateClosed;
  std::int64_t queuedBytes = 0;
  std::array<std::uint8_t, 4> peer{};  // while established or ending
  // Connections waiting on its local port because every handle there is
  // busy, and how many of them come from another address than its peer.
  int waiting = 0;
  int waitingElsewhere = 0;
  // Bytes the connection would take at once without the driver holding
  // any (0 when the driver cannot tell).
  std::int64_t sendRoom = 0;
};

class SocketLayer {
 public:
  explicit SocketLayer(Machine& machine);
  ~SocketLayer();
  SocketLayer(const SocketLayer&) = delete;
  SocketLayer& operator=(const SocketLayer&) = delete;

  // Probes the driver at `vector` (0 becomes 97, stored back). 1 when the
  // driver answered (the layer is then ready and DriverInfo filled), else 0.
  int TcpStartup(std::int16_t& vector);
  // driverTimeout = seconds x 18.2 clock ticks, rounded down.
  void SetDriverTimeout(double seconds);
  // Largest number of bytes handed to the driver in one write (`pktlen`).
  void SetPacketLength(std::int16_t pktlen) { pktlen_ = pktlen; }

  // Passive open on `localPort` (0 to 65535). A negative handle when the port
  // cannot be listened on; LastOpenError then names the reason.
  SocketHandle TcpListen(std::int32_t localPort);
  // Active open to a dotted address and a port (0 to 65535). Throws
  // ConversionError before any driver call when the address does not
  // convert; the text itself is left unchanged. Negative when no connection.
  SocketHandle TcpConnect(std::string_view addressText, std::int32_t port);
  SocketState TcpStatus(SocketHandle handle);
  // Dotted peer address when established or when the peer has closed its
  // side (state 7), else "0.0.0.0"; one status call.
  std::string TcpPeerAddress(SocketHandle handle);
  // Up to 4096 received bytes; empty when nothing has arrived.
  std::string TcpRead(SocketHandle handle);
  // Up to `capacity` received bytes (at most 65535, one driver read) straight
  // into `buffer`; how many came, 0 when nothing has arrived.
  std::size_t TcpReadInto(SocketHandle handle, std::uint8_t* buffer, std::size_t capacity);
  // Hands every byte of `text` to the driver, in writes of at most
  // min(pktlen, 4096) bytes, then polls. Nothing is dropped.
  void TcpWrite(SocketHandle handle, std::string_view text);
  // TcpWrite of text + CR LF.
  void SendLine(SocketHandle handle, std::string_view text);
  // Two close calls, then a poll. Harmless on a number that is not open.
  void TcpClose(SocketHandle handle);
  void TcpPoll();
  // Bytes written to `handle` that the driver still holds for sending (one
  // status call); 0 for a handle that is not open.
  std::int64_t TcpQueuedBytes(SocketHandle handle);
  // Everything the connection record tells, from one status call.
  ConnectionStatus TcpConnectionStatus(SocketHandle handle);

  // Reason the last failed open gave ("address already in use"), empty
  // after a successful one.
  const std::string& LastOpenError() const { return lastOpenError_; }

  const DriverInfo& driverInfo() const { return driverInfo_; }
  int driverVector() const { return driverVector_; }
  int driverTimeout() const { return driverTimeout_; }
  const RegisterBlock& inputBlock() const { return in_; }
  const RegisterBlock& outputBlock() const { return out_; }

 private:
  void Call();  // CallDriver with driverVector on the shared blocks
  SocketHandle OpenResult();  // handle of an open call, LastOpenError set
  void WriteOnce(SocketHandle handle, std::string_view piece);
  // One driver read of up to `room` bytes into `segment`: how many came.
  std::size_t ReadOnce(SocketHandle handle, std::uint16_t segment, std::uint16_t room);
  // The connection record the last status call answered with, when its
  // `state` is one of a connection (established, or the peer's side shut);
  // null otherwise, or when the record cannot be reached.
  const std::uint8_t* ConnectionRecord(SocketState state);

  Machine& machine_;
  int driverVector_ = 0;
  // Set by a successful TcpStartup. Before it the calls go to vector 0,
  // where nothing answers, and the operations report nothing (no handle,
  // state 0, no bytes).
  bool ready_ = false;
  std::int16_t driverTimeout_ = 0;
  std::int16_t pktlen_ = 1450;
  RegisterBlock in_, out_;
  DriverInfo driverInfo_;
  std::array<std::uint8_t, kDriverBufferSize> receiveBuffer_{};
  std::uint16_t receiveSegment_ = 0, sendSegment_ = 0;
  std::uint16_t callerSegment_ = 0;  // pointed at a caller's buffer for one read
  std::string lastOpenError_;
};

}  // namespace tarnwick
