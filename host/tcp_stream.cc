#include "host/tcp_stream.h"

#include <fcntl.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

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

TcpStream::TcpStream(int descriptor, double now) : socket_(descriptor), lastProgress_(now) {}

void TcpStream::Queue(const std::uint8_t* bytes, std::size_t count, double now) {
  if (broken_ || count == 0) return;
  if (range_.count > 0) RangeToQueue();  // what was written before goes first
  if (broken_) return;
  // The stall clock starts when the queue stops being empty.
  if (queued() == 0) lastProgress_ = now;
  queue_.append(reinterpret_cast<const char*>(bytes), count);
}

bool TcpStream::Write(const std::uint8_t* bytes, std::size_t count, double now, bool follows) {
  if (broken_ || count == 0) return false;
  carriesData_ = true;
  if (count < kSendAtOnceBytes) {
    Queue(bytes, count, now);
    shortWriteQueued_ = true;
    return false;
  }
  // A full write carries a short one queued before it (a header and its
  // first chunk): together they are no reply.
  shortWriteQueued_ = false;
  if (follows) {
    // Gathered with the writes before it and after it, up to the next
    // Flush: the chunks a slot writes in one turn leave in one send.
    Queue(bytes, count, now);
    return false;
  }
  if (queued() > 0) {
    // What waits goes first, in the same send.
    Queue(bytes, count, now);
    return Flush(now);
  }
  // Nothing waits: straight from the caller's buffer, and only what the
  // kernel does not take is queued.
  lastProgress_ = now;
  std::size_t sent = SendSome(reinterpret_cast<const char*>(bytes), count, now);
  Queue(bytes + sent, count - sent, now);
  return sent > 0;
}

std::size_t TcpStream::SendRoom() const {
  if (!carriesData_ || broken_ || !writable_ || queued() > 0) return 0;
  // The buffer's size less what it holds, as the kernel counts them when it
  // decides whether a send may go on.
  std::uint32_t memory[SK_MEMINFO_VARS]{};
  socklen_t length = sizeof memory;
  if (getsockopt(socket_.get(), SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
      length < sizeof(std::uint32_t) * (SK_MEMINFO_WMEM_QUEUED + 1)) {
    return 0;
  }
  const std::uint32_t size = memory[SK_MEMINFO_SNDBUF], held = memory[SK_MEMINFO_WMEM_QUEUED];
  if (size <= held) return 0;
  // Less a sixteenth: the kernel's packets have heads of their own, which
  // count against the same size (about one in a hundred bytes).
  const std::uint32_t room = size - held;
  return room - room / 16;
}

template <typename SendCall>
std::size_t TcpStream::SendWhileRoom(std::size_t count, double now, SendCall send) {
  std::size_t sent = 0;
  while (!broken_ && writable_ && sent < count) {
    ssize_t n = send(sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      lastProgress_ = now;
      // The kernel took what it had room for: the rest waits for the
      // driver to see room again.
      if (sent < count) writable_ = false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n == 0) {
      break;  // the source ends first (a file cut short; a socket send never takes nothing)
    } else {
      if (!WouldBlock(errno)) broken_ = true;
      writable_ = false;
    }
  }
  return sent;
}

std::size_t TcpStream::SendSome(const char* bytes, std::size_t count, double now, bool more) {
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
  return SendWhileRoom(count, now, [&](std::size_t sent) {
    return send(socket_.get(), bytes + sent, count - sent, flags);
  });
}

bool TcpStream::Flush(double now, bool closing) {
  // The end of stream that follows a closing flush sends its bytes at once.
  if (shortWriteQueued_ && !sendsAtOnce_ && !broken_ && !closing) {
    // A short write on its own is a reply (an FTP line, a small page). The
    // kernel would hold it until the peer acknowledges the last one, and a
    // peer that delays its acknowledgement (having nothing to answer) makes
    // a reply that follows another, such as a 226 after its 150, wait some
    // 40 ms. From the first such write on, the connection sends at once; a
    // stream of full chunks (even when the kernel takes only part of one)
    // keeps the kernel's coalescing.
    int on = 1;
    setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sendsAtOnce_ = true;
  }
  shortWriteQueued_ = false;
  std::size_t sent = SendSome(queue_.data() + head_, queue_.size() - head_, now, closing);
  head_ += sent;
  bool moved = sent > 0;
  if (broken_ || head_ == queue_.size()) {
    queue_.clear();
    head_ = 0;
  } else if (head_ >= kCompactThreshold && head_ * 2 >= queue_.size()) {
    queue_.erase(0, head_);
    head_ = 0;
  }
  if (range_.count > 0 && !broken_) {
    if (queue_.empty()) {
      std::size_t fromFile = SendFileSome(range_.file.get(), range_.offset, range_.count, now);
      range_.offset += static_cast<std::int64_t>(fromFile);
      range_.count -= fromFile;
      moved = moved || fromFile > 0;
    }
    // What the kernel did not take, behind the queue or after it, is read
    // from the file now: no range outlives a flush, so queued bytes are as
    // old as their write and a file cut later cannot break the stream.
    if (range_.count == 0) {
      range_ = FileRange{};
    } else {
      RangeToQueue();
    }
  }
  return moved;
}

bool TcpStream::WriteFromFile(const FileWindowSpot& spot, std::size_t count, double now, bool follows) {
  if (broken_ || count == 0) return false;
  carriesData_ = true;
  shortWriteQueued_ = false;
  if (follows || queued() > 0) {
    if (range_.count > 0 && range_.window == spot.window &&
        range_.offset + static_cast<std::int64_t>(range_.count) == spot.offset) {
      range_.count += count;  // the next bytes of the same window
    } else {
      if (range_.count > 0) RangeToQueue();
      if (broken_) return false;
      if (queued() == 0) lastProgress_ = now;
      range_.file.reset(fcntl(spot.descriptor, F_DUPFD_CLOEXEC, 0));
      range_.offset = spot.offset;
      range_.count = count;
      range_.window = spot.window;
      // Without a copy of the descriptor the bytes are read now.
      if (!range_.file.valid()) RangeFrom(spot.descriptor);
    }
    return follows ? false : Flush(now);
  }
  // Nothing waits: straight from the file, and only what the kernel does not
  // take is read into the queue.
  lastProgress_ = now;
  std::size_t sent = SendFileSome(spot.descriptor, spot.offset, count, now);
  if (sent < count) {
    range_.offset = spot.offset + static_cast<std::int64_t>(sent);
    range_.count = count - sent;
    RangeFrom(spot.descriptor);
  }
  return sent > 0;
}

std::size_t TcpStream::SendFileSome(int file, std::int64_t offset, std::size_t count, double now) {
  // A file that ends first leaves the rest to the read that follows, which
  // finds it short.
  return SendWhileRoom(count, now, [&](std::size_t sent) {
    off_t at = static_cast<off_t>(offset) + static_cast<off_t>(sent);
    return sendfile(socket_.get(), file, &at, count - sent);
  });
}

void TcpStream::RangeToQueue() {
  UniqueFd file = std::move(range_.file);  // kept open until the bytes are read
  RangeFrom(file.get());
}

void TcpStream::RangeFrom(int file) {
  const std::size_t count = range_.count;
  const std::int64_t offset = range_.offset;
  range_ = FileRange{};
  const std::size_t start = queue_.size();
  queue_.resize(start + count);
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = pread(file, queue_.data() + start + got, count - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // The file no longer holds bytes the peer was promised: a stream
      // that went on without them would be wrong from here on.
      Abort();
      return;
    }
  }
}

std::size_t TcpStream::Receive(std::uint8_t* buffer, std::size_t capacity) {
  if (broken_ || capacity == 0) return 0;
  if (readAhead() > 0) return TakeAhead(buffer, capacity);
  if (peerClosed_ || !readable_) return 0;
  // A small receive reads ahead: what the kernel holds, up to
  // kReceiveAheadBytes, in one call, and the next receives are served from
  // what is left. Fewer, larger reads also let the kernel open the window
  // (and wake the sender) once per block rather than once per small read.
  if (capacity < kDirectReceiveBytes) {
    std::uint8_t block[kReceiveAheadBytes];
    const std::size_t got = ReceiveOnce(block, sizeof block);
    const std::size_t count = std::min(got, capacity);
    std::memcpy(buffer, block, count);
    ahead_.assign(reinterpret_cast<const char*>(block) + count, got - count);
    aheadHead_ = 0;
    return count;
  }
  return ReceiveOnce(buffer, capacity);
}

std::size_t TcpStream::ReceiveOnce(std::uint8_t* buffer, std::size_t capacity) {
  for (;;) {
    ssize_t got = recv(socket_.get(), buffer, capacity, MSG_DONTWAIT);
    if (got > 0) {
      // The hint stays: an end of input may follow the bytes, and the next
      // receive must find it.
      inputBehind_ = static_cast<std::size_t>(got) == capacity;
      return static_cast<std::size_t>(got);
    }
    inputBehind_ = false;
    if (got == 0) {
      peerClosed_ = true;  // end of input, and nothing unread before it
    } else if (errno == EINTR) {
      continue;
    } else if (!WouldBlock(errno)) {
      broken_ = true;
    }
    readable_ = false;
    return 0;
  }
}

std::size_t TcpStream::TakeAhead(std::uint8_t* buffer, std::size_t capacity) {
  std::size_t count = std::min(capacity, readAhead());
  std::memcpy(buffer, ahead_.data() + aheadHead_, count);
  aheadHead_ += count;
  if (aheadHead_ == ahead_.size()) {
    ahead_.clear();
    aheadHead_ = 0;
  }
  return count;
}

void TcpStream::Probe() {
  // Behind input still unread, an end or a reset cannot show yet: the
  // receive that reaches it will tell.
  if (broken_ || peerClosed_ || !readable_ || inputBehind_ || readAhead() > 0) return;
  // Whatever has arrived is read ahead rather than peeked at: the next
  // receive then costs no call of its own, and an end or a reset shows
  // just the same.
  std::uint8_t block[kReceiveAheadBytes];
  const std::size_t got = ReceiveOnce(block, sizeof block);
  ahead_.assign(reinterpret_cast<const char*>(block), got);
  aheadHead_ = 0;
}

bool TcpStream::Stalled(double now, double limitSeconds) const {
  return queued() > 0 && now - lastProgress_ >= limitSeconds;
}

void TcpStream::Abort() {
  if (socket_.valid()) {
    linger option{1, 0};
    setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &option, sizeof option);
  }
  socket_.reset();
  queue_.clear();
  head_ = 0;
  range_ = FileRange{};
  broken_ = true;
}

void TcpStream::DropInput() {
  char scratch[kDropChunk];
  for (int i = 0; i < kDropReadsPerStep && readable_ && !peerClosed_ && !broken_; ++i) {
    ssize_t got = recv(socket_.get(), scratch, sizeof scratch, MSG_DONTWAIT);
    if (got > 0) continue;
    if (got == 0) peerClosed_ = true;
    else if (errno == EINTR) continue;
    else if (!WouldBlock(errno)) broken_ = true;
    readable_ = false;
    break;
  }
}

bool TcpStream::AdvanceClose(double now, double drainSeconds, double stallLimitSeconds, bool& moved) {
  if (broken_) return true;
  // Until the write side is shut, the last bytes wait for its end of stream
  // (sent with them in one packet, as soon as the queue is empty).
  if (Flush(now, !writeShut_)) moved = true;
  if (broken_) return true;
  if (queued() > 0) {
    // Unread input makes the kernel answer our close with a reset, and a
    // peer that sends while we wait for it to read could wait for us in
    // turn: it is read and dropped all along.
    DropInput();
    if (broken_) return true;
    if (Stalled(now, stallLimitSeconds)) {
      Abort();
      return true;
    }
    return false;
  }
  if (!writeShut_) {
    // A peer that has closed its side already gets the close itself; only
    // one still sending is told first, and drained. Its end comes after
    // ours, so the drain starts at the next look, which tells when input
    // or the end arrives (shutting the write side resets nothing, whatever
    // input waits).
    if (!peerClosed_) shutdown(socket_.get(), SHUT_WR);
    writeShut_ = true;
    drainDeadline_ = now + drainSeconds;
    return peerClosed_;
  }
  DropInput();
  if (broken_) return true;
  return peerClosed_ || now >= drainDeadline_;
}

}  // namespace tarnwick
