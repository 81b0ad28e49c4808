// The resident TCP/IP driver's call interface: what the socket layer and
// every driver that answers it (our emulated one, the tests' stand-ins)
// agree on, and nothing of how a driver works inside. A call is one
// software interrupt with a RegisterBlock: AX names the function (AH * 256
// + AL), the other registers carry its arguments and results, and every
// call leaves an error code in DL. The information and status calls point
// ES:DI at a record the driver keeps; numbers in the records are low byte
// first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/machine.h"

namespace tarnwick {

// Where the driver is installed unless the settings name another vector.
constexpr int kDefaultDriverVector = 97;

// The handle in BX, 16-bit signed: an open that makes no connection returns
// a negative one (our driver: -1, kNoHandle in the register).
using SocketHandle = std::int16_t;
constexpr std::uint16_t kNoHandle = 0xFFFF;
// The state in DH after a status call, 0 to 255.
using SocketState = int;

// The functions, with the registers each reads and the results it leaves.
// A register a call does not name keeps what it held; time-outs are in
// clock ticks (below).
// In: nothing. Out: AX = 0 when a driver answered, ES:DI = the
// information record.
constexpr std::uint16_t kDriverInformation = 0x00FF;
// In: DX = 0. Lets the driver move its connections along.
constexpr std::uint16_t kDriverPoll = 0x0200;
// In: BX = 0, CX = the remote port, DX = time-out, DI and SI = the address
// (SetOpenAddress). Out: BX = the handle; when none, the host's error
// number in AX. The call does not wait for the connection: the handle
// shows syn-sent until its status shows it established, or closed once the
// connect failed or the time-out ran out.
constexpr std::uint16_t kDriverActiveOpen = 0x1000;
// In: BX = the local port, CX = 0, DX = time-out, SI = 0, DI = 0. Out: as
// the active open.
constexpr std::uint16_t kDriverPassiveOpen = 0x1001;
// In: BX = the handle, DX = time-out.
constexpr std::uint16_t kDriverClose = 0x1100;
// In: BX = the handle, DX = 1.
constexpr std::uint16_t kDriverCloseSecond = 0x1101;
// In: BX = the handle, CX = room in the buffer, DX = 0, ES:DI = the
// buffer. Out: AX = the bytes placed in it.
constexpr std::uint16_t kDriverRead = 0x1201;
// In: BX = the handle, CX = the byte count, DX = 0, ES:DI = the bytes.
constexpr std::uint16_t kDriverWrite = 0x1304;
// In: BX = the handle. Out: DH = its state (StatusState), ES:DI = the
// connection record.
constexpr std::uint16_t kDriverStatus = 0x1400;

// Error codes in DL; other values have no name.
constexpr std::uint8_t kErrNone = 0, kErrBadCall = 1, kErrCritical = 2, kErrNoHandles = 3, kErrBadHandle = 4,
                       kErrTimeout = 5, kErrBadSession = 6;

// States in DH: the classic TCP numbers. Any other value is a state in
// between.
constexpr SocketState kStateClosed = 0;
constexpr SocketState kStateListening = 1;  // a passive open waiting for its peer
constexpr SocketState kStateSynSent = 2;    // an active open whose connect is under way
constexpr SocketState kStateEstablished = 4;
// close-wait: the peer has closed its side and everything it sent has been
// read; what is written still reaches it until it goes away altogether.
constexpr SocketState kStateEnding = 7;

// Time-outs count clock ticks, 18.2 a second; ticks per ten seconds keep
// the conversions exact.
constexpr double kTicksPerTenSeconds = 182;

constexpr std::uint8_t ErrorCode(const RegisterBlock& r) { return static_cast<std::uint8_t>(r.dx & 0xFF); }
constexpr SocketState StatusState(const RegisterBlock& r) { return r.dx >> 8; }
// DL = `code`; DH stays.
constexpr void SetErrorCode(RegisterBlock& r, std::uint8_t code) {
  r.dx = static_cast<std::uint16_t>((r.dx & 0xFF00) | code);
}
// DH = `state`, DL = `code`: the status call's answer.
constexpr void SetStatus(RegisterBlock& r, std::uint8_t state, std::uint8_t code) {
  r.dx = static_cast<std::uint16_t>((state << 8) | code);
}

// The active open's address, first octet first: octets 1 and 2 in DI, 3
// and 4 in SI, the earlier octet in the low half.
constexpr void SetOpenAddress(RegisterBlock& r, const std::array<std::uint8_t, 4>& address) {
  r.di = static_cast<std::uint16_t>(address[0] | (address[1] << 8));
  r.si = static_cast<std::uint16_t>(address[2] | (address[3] << 8));
}
constexpr std::array<std::uint8_t, 4> OpenAddress(const RegisterBlock& r) {
  return {static_cast<std::uint8_t>(r.di), static_cast<std::uint8_t>(r.di >> 8), static_cast<std::uint8_t>(r.si),
          static_cast<std::uint8_t>(r.si >> 8)};
}

// Numbers in the records, low byte first.
constexpr std::uint16_t RecordWord(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }
constexpr std::uint32_t RecordLong(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}
constexpr void PutRecordWord(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
constexpr void PutRecordLong(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The information record: byte offsets from ES:DI. The socket layer copies
// every field; only the own address means something to the servers.
constexpr std::size_t kDriverInfoRecordSize = 288;
constexpr std::size_t kDriverInfoOwnAddress = 0;  // 4 bytes, first octet first
constexpr std::size_t kDriverInfoNetmask = 4;     // 4 bytes, first octet first
constexpr std::size_t kDriverInfoLong8 = 8, kDriverInfoLong12 = 12, kDriverInfoLong16 = 16;  // 0 from our driver
constexpr std::size_t kDriverInfoMaximumSegment = 20;  // 16-bit
constexpr std::size_t kDriverInfoVersionMajor = 22, kDriverInfoVersionMinor = 23;  // a byte each
constexpr std::size_t kDriverInfoHandleCount = 26;  // 16-bit: the size of the handle table
constexpr std::size_t kDriverInfoFreeHandles = 28;  // 16-bit
// The driver's name, ended by an end byte within the window.
constexpr std::size_t kDriverInfoText = 32;
constexpr std::size_t kDriverInfoTextWindow = 256;
constexpr std::uint8_t kDriverInfoTextEnd = 0xFF;
static_assert(kDriverInfoText + kDriverInfoTextWindow == kDriverInfoRecordSize);

// The connection record: byte offsets from ES:DI after a status call.
constexpr std::size_t kConnectionRecordSize = 24;
constexpr std::size_t kConnectionLocalPort = 0;    // 16-bit
constexpr std::size_t kConnectionPeerPort = 2;     // 16-bit
constexpr std::size_t kConnectionHandle = 4;       // 16-bit, the BX asked about
constexpr std::size_t kConnectionPeerAddress = 6;  // 4 bytes, first octet first; while established
constexpr std::size_t kConnectionQueuedBytes = 10;  // 32-bit: written bytes the driver still holds
constexpr std::size_t kConnectionState = 14;       // a byte, as in DH
// 16-bit: connections the driver has taken on this connection's local port
// that no passive open has yet (every handle on the port is busy), and how
// many of them come from another address than this connection's peer.
constexpr std::size_t kConnectionWaiting = 16;
constexpr std::size_t kConnectionWaitingElsewhere = 18;
// 32-bit: bytes the connection would take at once now, without the driver
// holding any of them (0 while it holds some, or cannot tell), so a caller
// may write that much back to back and still leave nothing queued.
constexpr std::size_t kConnectionSendRoom = 20;

}  // namespace tarnwick
