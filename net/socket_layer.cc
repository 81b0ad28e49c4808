#include "net/socket_layer.h"

#include <algorithm>
#include <cmath>

#include "host/host_errors.h"
#include "net/call_driver.h"
#include "net/conversion_error.h"
#include "net/text_helpers.h"

namespace tarnwick {

SocketLayer::SocketLayer(Machine& machine) : machine_(machine) {
  receiveSegment_ = machine_.memory().Register(receiveBuffer_.data(), receiveBuffer_.size());
  // Pointed at the caller's bytes for each write only.
  sendSegment_ = machine_.memory().Register(nullptr, 0);
  callerSegment_ = machine_.memory().Register(nullptr, 0);
}

SocketLayer::~SocketLayer() {
  machine_.memory().Unregister(receiveSegment_);
  machine_.memory().Unregister(sendSegment_);
  machine_.memory().Unregister(callerSegment_);
}

void SocketLayer::Call() { CallDriver(machine_, driverVector_, in_, out_); }

int SocketLayer::TcpStartup(std::int16_t& vector) {
  if (vector == 0) vector = kDefaultDriverVector;
  int probed = vector;
  in_.ax = kDriverInformation;
  CallDriver(machine_, probed, in_, out_);
  vector = static_cast<std::int16_t>(probed);
  // A vector outside 0 to 255 raises nothing, so nothing answered either,
  // whatever an earlier call left in the output block.
  if (probed < 0 || out_.ax != 0) return 0;

  driverVector_ = vector;
  ready_ = true;
  const std::uint8_t* record = machine_.memory().Resolve(out_.es, out_.di, kDriverInfoRecordSize);
  if (record == nullptr) return 1;  // answered, but shows no record to copy
  const std::uint8_t* own = record + kDriverInfoOwnAddress;
  std::copy(own, own + 4, driverInfo_.ownAddress.begin());
  driverInfo_.value4 = RecordLong(record + kDriverInfoNetmask);
  driverInfo_.value8 = RecordLong(record + kDriverInfoLong8);
  driverInfo_.value12 = RecordLong(record + kDriverInfoLong12);
  driverInfo_.value16 = RecordLong(record + kDriverInfoLong16);
  driverInfo_.value20 = RecordWord(record + kDriverInfoMaximumSegment);
  driverInfo_.byte22 = record[kDriverInfoVersionMajor];
  driverInfo_.byte23 = record[kDriverInfoVersionMinor];
  driverInfo_.value26 = RecordWord(record + kDriverInfoHandleCount);
  driverInfo_.value28 = RecordWord(record + kDriverInfoFreeHandles);
  // The text is whatever precedes an end byte; a window without one keeps
  // the earlier text.
  std::string gathered;
  for (std::size_t i = 0; i < kDriverInfoTextWindow; ++i) {
    std::uint8_t byte = record[kDriverInfoText + i];
    if (byte != kDriverInfoTextEnd) {
      gathered.push_back(static_cast<char>(byte));
    } else {
      driverInfo_.text = gathered;
      driverInfo_.textLength = static_cast<int>(i);
    }
  }
  return 1;
}

void SocketLayer::SetDriverTimeout(double seconds) {
  // Ticks per ten seconds keeps the product exact: 10 s gives 182, not 181.
  double ticks = std::floor(seconds * kTicksPerTenSeconds / 10);
  if (!(ticks >= -32768 && ticks <= 32767)) throw ConversionError("Overflow");
  driverTimeout_ = static_cast<std::int16_t>(ticks);
}

SocketHandle SocketLayer::TcpListen(std::int32_t localPort) {
  in_.ax = kDriverPassiveOpen;
  in_.bx = static_cast<std::uint16_t>(localPort);
  in_.cx = 0;
  in_.dx = static_cast<std::uint16_t>(driverTimeout_);
  in_.si = 0;
  in_.di = 0;
  Call();
  return OpenResult();
}

SocketHandle SocketLayer::TcpConnect(std::string_view addressText, std::int32_t port) {
  std::string bytes = TextToIpBytes(addressText);
  if (bytes.size() != 4) throw ConversionError("Illegal function call");
  std::array<std::uint8_t, 4> address{};
  std::copy(bytes.begin(), bytes.end(), address.begin());
  SetOpenAddress(in_, address);
  in_.bx = 0;
  in_.cx = static_cast<std::uint16_t>(port);
  in_.dx = static_cast<std::uint16_t>(driverTimeout_);
  in_.ax = kDriverActiveOpen;
  Call();
  return OpenResult();
}

SocketHandle SocketLayer::OpenResult() {
  if (!ready_) {
    lastOpenError_ = "no driver";
    return kNoConnection;
  }
  auto handle = static_cast<SocketHandle>(out_.bx);
  if (handle >= 0) {
    lastOpenError_.clear();
  } else {
    // Our driver leaves the host's error number in AX.
    lastOpenError_ = out_.ax != 0 ? HostErrorText(out_.ax) : "no connection";
  }
  return handle;
}

SocketState SocketLayer::TcpStatus(SocketHandle handle) {
  in_.ax = kDriverStatus;
  in_.bx = static_cast<std::uint16_t>(handle);
  Call();
  if (!ready_) return kStateClosed;
  return StatusState(out_);
}

const std::uint8_t* SocketLayer::ConnectionRecord(SocketState state) {
  // Only a connection has a peer and bytes queued; the record of any other
  // state shows none, so it need not be read. A peer that has shut only its
  // side is still the connection's peer.
  if (!CarriesOurBytes(state)) return nullptr;
  return machine_.memory().Resolve(out_.es, out_.di, kConnectionRecordSize);
}

std::string SocketLayer::TcpPeerAddress(SocketHandle handle) {
  const std::uint8_t* record = ConnectionRecord(TcpStatus(handle));
  if (record == nullptr) return "0.0.0.0";
  return IpToText(std::string(reinterpret_cast<const char*>(record + kConnectionPeerAddress), 4));
}

std::int64_t SocketLayer::TcpQueuedBytes(SocketHandle handle) { return TcpConnectionStatus(handle).queuedBytes; }

ConnectionStatus SocketLayer::TcpConnectionStatus(SocketHandle handle) {
  ConnectionStatus status;
  status.state = TcpStatus(handle);
  const std::uint8_t* record = ConnectionRecord(status.state);
  if (record == nullptr) return status;
  status.queuedBytes = RecordLong(record + kConnectionQueuedBytes);
  std::copy(record + kConnectionPeerAddress, record + kConnectionPeerAddress + 4, status.peer.begin());
  status.waiting = RecordWord(record + kConnectionWaiting);
  status.waitingElsewhere = RecordWord(record + kConnectionWaitingElsewhere);
  status.sendRoom = RecordLong(record + kConnectionSendRoom);
  return status;
}

std::size_t SocketLayer::ReadOnce(SocketHandle handle, std::uint16_t segment, std::uint16_t room) {
  in_.ax = kDriverRead;
  in_.bx = static_cast<std::uint16_t>(handle);
  in_.es = segment;
  in_.di = 0;
  in_.cx = room;
  in_.dx = 0;
  Call();
  if (!ready_) return 0;
  return std::min<std::size_t>(out_.ax, room);
}

std::string SocketLayer::TcpRead(SocketHandle handle) {
  std::size_t count = ReadOnce(handle, receiveSegment_, static_cast<std::uint16_t>(kDriverBufferSize));
  return std::string(reinterpret_cast<const char*>(receiveBuffer_.data()), count);
}

std::size_t SocketLayer::TcpReadInto(SocketHandle handle, std::uint8_t* buffer, std::size_t capacity) {
  // As a write reads the caller's bytes where they lie, this read fills the
  // caller's buffer: no copy through the layer's own.
  const auto room = static_cast<std::uint16_t>(std::min<std::size_t>(capacity, 0xFFFF));
  FarMemory& memory = machine_.memory();
  memory.Retarget(callerSegment_, buffer, room);
  std::size_t count = ReadOnce(handle, callerSegment_, room);
  memory.Retarget(callerSegment_, nullptr, 0);
  return count;
}

void SocketLayer::WriteOnce(SocketHandle handle, std::string_view piece) {
  // The driver reads the bytes where they lie, as a resident driver reads
  // its caller's buffer through ES:DI: no copy into a buffer of our own.
  // Only the driver's write call reads through the segment, and never
  // writes; it points nowhere again once the call is done.
  FarMemory& memory = machine_.memory();
  memory.Retarget(sendSegment_, const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(piece.data())),
                  piece.size());
  in_.ax = kDriverWrite;
  in_.bx = static_cast<std::uint16_t>(handle);
  in_.es = sendSegment_;
  in_.di = 0;
  in_.cx = static_cast<std::uint16_t>(piece.size());
  in_.dx = 0;
  Call();
  memory.Retarget(sendSegment_, nullptr, 0);
}

void SocketLayer::TcpWrite(SocketHandle handle, std::string_view text) {
  if (pktlen_ < 0) throw ConversionError("Illegal function call");
  // A text longer than one driver write goes as several, so nothing is cut
  // off; pktlen 0 sends nothing (one empty write).
  std::size_t limit = std::min<std::size_t>(static_cast<std::size_t>(pktlen_), kDriverBufferSize);
  std::size_t offset = 0;
  do {
    std::string_view piece = text.substr(offset, limit);
    WriteOnce(handle, piece);
    offset += piece.size();
  } while (limit > 0 && offset < text.size());
  TcpPoll();
}

void SocketLayer::SendLine(SocketHandle handle, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append("\r\n");
  TcpWrite(handle, line);
}

void SocketLayer::TcpClose(SocketHandle handle) {
  in_.ax = kDriverClose;
  in_.bx = static_cast<std::uint16_t>(handle);
  in_.dx = static_cast<std::uint16_t>(driverTimeout_);
  Call();
  in_.ax = kDriverCloseSecond;
  in_.bx = static_cast<std::uint16_t>(handle);
  in_.dx = 1;
  Call();
  TcpPoll();
}

void SocketLayer::TcpPoll() {
  in_.ax = kDriverPoll;
  in_.dx = 0;
  Call();
}

}  // namespace tarnwick
