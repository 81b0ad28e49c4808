#include "host/tcp_stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick {

namespace {

// A queue whose sent part is at least this large (and half of it) is
// compacted, so a long transfer does not keep every byte it ever queued.
constexpr std::size_t kCompactThreshold = 64 * 1024;
// Input of a closing connection is dropped in reads of this size, at most
// this many per step, so a peer that floods us cannot hold the loop.
constexpr std::size_t kDropChunk = 64 * 1024;
constexpr int kDropReadsPerStep = 16;

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

TcpStream::TcpStream(int descriptor, double now) : descriptor_(descriptor), lastProgress_(now) {}

TcpStream::~TcpStream() { CloseDescriptor(); }

void TcpStream::CloseDescriptor() {
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
}

bool TcpStream::Write(const std::uint8_t* bytes, std::size_t count, double now) {
  if (broken_ || count == 0) return false;
  // The stall clock starts when the queue stops being empty.
  if (queued() == 0) lastProgress_ = now;
  queue_.append(reinterpret_cast<const char*>(bytes), count);
  return Flush(now);
}

bool TcpStream::Flush(double now) {
  bool moved = false;
  while (!broken_ && head_ < queue_.size()) {
    ssize_t sent = send(descriptor_, queue_.data() + head_, queue_.size() - head_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      head_ += static_cast<std::size_t>(sent);
      lastProgress_ = now;
      moved = true;
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      if (sent < 0 && !WouldBlock(errno)) broken_ = true;
      break;
    }
  }
  if (broken_ || head_ == queue_.size()) {
    queue_.clear();
    head_ = 0;
  } else if (head_ >= kCompactThreshold && head_ * 2 >= queue_.size()) {
    queue_.erase(0, head_);
    head_ = 0;
  }
  return moved;
}

std::size_t TcpStream::Receive(std::uint8_t* buffer, std::size_t capacity) {
  if (broken_ || peerClosed_ || capacity == 0) return 0;
  for (;;) {
    ssize_t got = recv(descriptor_, buffer, capacity, MSG_DONTWAIT);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) {
      peerClosed_ = true;
    } else if (errno == EINTR) {
      continue;
    } else if (!WouldBlock(errno)) {
      broken_ = true;
    }
    return 0;
  }
}

void TcpStream::Probe() {
  if (broken_ || peerClosed_) return;
  char byte;
  ssize_t got = recv(descriptor_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got == 0) {
    peerClosed_ = true;  // end of input, and nothing unread before it
  } else if (got < 0 && errno != EINTR && !WouldBlock(errno)) {
    broken_ = true;
  }
}

bool TcpStream::Stalled(double now, double limitSeconds) const {
  return queued() > 0 && now - lastProgress_ >= limitSeconds;
}

void TcpStream::Abort() {
  if (descriptor_ >= 0) {
    linger option{1, 0};
    setsockopt(descriptor_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  }
  CloseDescriptor();
  queue_.clear();
  head_ = 0;
  broken_ = true;
}

void TcpStream::DropInput() {
  char scratch[kDropChunk];
  for (int i = 0; i < kDropReadsPerStep && !peerClosed_ && !broken_; ++i) {
    ssize_t got = recv(descriptor_, scratch, sizeof scratch, MSG_DONTWAIT);
    if (got > 0) continue;
    if (got == 0) peerClosed_ = true;
    else if (errno == EINTR) continue;
    else if (!WouldBlock(errno)) broken_ = true;
    break;
  }
}

bool TcpStream::AdvanceClose(double now, double drainSeconds, double stallLimitSeconds, bool& moved) {
  if (broken_) return true;
  if (Flush(now)) moved = true;
  // Unread input makes the kernel answer our close with a reset, so it is
  // read and dropped all along.
  DropInput();
  if (broken_) return true;
  if (queued() > 0) {
    if (Stalled(now, stallLimitSeconds)) {
      Abort();
      return true;
    }
    return false;
  }
  if (!writeShut_) {
    shutdown(descriptor_, SHUT_WR);
    writeShut_ = true;
    drainDeadline_ = now + drainSeconds;
  }
  return peerClosed_ || now >= drainDeadline_;
}

}  // namespace tarnwick
