// One connected, non-blocking TCP socket of the emulated driver, with the
// bytes the kernel has not taken yet. A write never loses a byte: what does
// not fit the socket's send buffer waits here and goes out on later flushes.
// A stream also knows how its peer has ended (closed its side, or reset) and
// carries out the graceful close: queued bytes first, then the write side is
// shut and input is read and dropped until the peer closes, so the peer never
// gets a reset that would destroy what it has not read yet.
//
// The driver looks at all its sockets with one poll now and then and hands
// each stream what it saw (SetReadiness). A receive or probe on a socket
// that showed nothing to read, and a flush to one that had no room, are
// skipped without a call to the host: they would only hear "not yet". A
// call that finds nothing clears the hint, so the next look decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/machine.h"
#include "host/unique_fd.h"

namespace tarnwick {

class TcpStream {
 public:
  // Takes ownership of `descriptor` (closed with the stream); `now` is
  // monotonic seconds.
  TcpStream(int descriptor, double now);
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  int descriptor() const { return socket_.get(); }
  std::size_t queued() const { return queue_.size() - head_ + range_.count; }
  std::size_t heldBytes() const { return queue_.size(); }  // queued, plus sent bytes not yet dropped
  // The peer has closed its side and every byte it sent has been read.
  bool peerClosed() const { return peerClosed_; }
  // The connection is gone (reset, or a send failed); nothing moves any more.
  bool broken() const { return broken_; }

  // What the driver's last look saw: input, an end or an error to read
  // (`readable`), room to send (`writable`), a reset or hang-up (`ended`,
  // which the next probe looks at even behind unread input). A new stream
  // assumes it may read and write.
  void SetReadiness(bool readable, bool writable, bool ended) {
    readable_ = readable || ended;
    writable_ = writable;
    if (!readable || ended) inputBehind_ = false;
  }

  // Writes shorter than this wait in the queue for the next Flush, so that
  // what follows them soon (a header's chunk, the next reply) goes out in
  // the same segment.
  static constexpr std::size_t kSendAtOnceBytes = 512;
  // Queues `count` bytes; the next Flush sends them.
  void Queue(const std::uint8_t* bytes, std::size_t count, double now);
  // A write of kSendAtOnceBytes or more is sent at once, with whatever
  // waits before it, and only what the kernel does not take is queued; a
  // shorter one is queued. One that `follows` another with no call of
  // another kind between them is queued too, so that the next Flush sends
  // the writes of a turn together. True when a byte moved.
  bool Write(const std::uint8_t* bytes, std::size_t count, double now, bool follows = false);
  // Bytes the kernel would take at once now: the room left in the socket's
  // send buffer, 0 while anything is queued here or the last send found no
  // room. Asked of the host only once something was written (a connection
  // that only receives has no use for it).
  std::size_t SendRoom() const;
  // Write of `count` bytes that lie in a file window (`spot`): the kernel
  // takes them from the file itself (sendfile), so neither the caller nor
  // the stream copies them. Writes that follow one another along the same
  // window gather into one range, sent at the next Flush. What the kernel
  // does not take at once is read from the file into the queue then, as
  // if it had been written as bytes; a file that no longer holds them
  // breaks the connection (with a reset: the peer must not take a short
  // stream for a whole one).
  bool WriteFromFile(const FileWindowSpot& spot, std::size_t count, double now, bool follows);
  // Sends what the kernel takes of the queue. True when a byte moved.
  // `closing`: the write side is shut right after, so the last bytes are
  // held for the close's end of stream to go in the same packet.
  bool Flush(double now, bool closing = false);
  // Receives of less than kDirectReceiveBytes read kReceiveAheadBytes
  // ahead (when the kernel holds them) and serve the next receives from
  // them; larger ones go straight into the caller's buffer.
  static constexpr std::size_t kReceiveAheadBytes = 64 * 1024;
  static constexpr std::size_t kDirectReceiveBytes = 32 * 1024;
  // Up to `capacity` received bytes into `buffer`; 0 when none are there.
  std::size_t Receive(std::uint8_t* buffer, std::size_t capacity);
  // Received bytes read ahead and not handed out yet.
  std::size_t readAhead() const { return ahead_.size() - aheadHead_; }
  // Looks at the socket to notice a peer that closed or reset: what has
  // arrived is read ahead (the next receives are served from it), so only
  // an end or a reset behind no input shows at once.
  void Probe();
  // Bytes are queued and the peer has taken none for `limitSeconds`.
  bool Stalled(double now, double limitSeconds) const;
  // Closes at once with a reset, dropping whatever is queued.
  void Abort();

  // One step of the graceful close; once it has begun nothing else is used. True when it has ended and the stream
  // can be destroyed. `moved` is set when a byte was sent.
  bool AdvanceClose(double now, double drainSeconds, double stallLimitSeconds, bool& moved);
  // Whether a graceful close has delivered everything and only waits for
  // the peer's own close: its descriptor can go without losing a byte.
  bool OnlyDraining() const { return writeShut_ && queued() == 0; }

 private:
  // Sends what the kernel takes of `count` bytes: the number it took. A
  // send that takes less than asked, or none, marks the socket as having no
  // room until the driver's next look; a failed send breaks the stream.
  std::size_t SendSome(const char* bytes, std::size_t count, double now, bool more = false);
  // Sends what the kernel takes of `count` bytes of `file` from `offset`
  // on, as SendSome does.
  std::size_t SendFileSome(int file, std::int64_t offset, std::size_t count, double now);
  // The loop both share: `send(sent)` hands the kernel the rest from `sent`
  // on, until all `count` went, the kernel takes less than offered (no room
  // until the driver's next look), the source ends, or the stream breaks.
  template <typename SendCall>
  std::size_t SendWhileRoom(std::size_t count, double now, SendCall send);
  // Reads the range still to send into the queue (from its own copy of the
  // descriptor, or from `file`) and lets its copy go; a file that no longer
  // holds its bytes aborts the stream.
  void RangeToQueue();
  void RangeFrom(int file);
  // One receive of up to `capacity` bytes straight into `buffer`: the
  // number read, 0 when none were there (the end of input, a failure and
  // "not yet" are noted in the stream's state).
  std::size_t ReceiveOnce(std::uint8_t* buffer, std::size_t capacity);
  std::size_t TakeAhead(std::uint8_t* buffer, std::size_t capacity);
  void DropInput();

  UniqueFd socket_;
  std::string queue_;      // bytes waiting for the kernel, from head_ on
  std::size_t head_ = 0;
  // Bytes of a file to send after the queue: a copy of the window's
  // descriptor (the window may close before the next Flush).
  struct FileRange {
    UniqueFd file;
    std::int64_t offset = 0;
    std::size_t count = 0;
    std::uint32_t window = 0;
  };
  FileRange range_;
  double lastProgress_;    // when the peer last took a byte (or the queue began)
  bool peerClosed_ = false;
  bool broken_ = false;
  bool writeShut_ = false;
  bool shortWriteQueued_ = false;  // a short write waits in the queue on its own
  bool sendsAtOnce_ = false;       // TCP_NODELAY set, from the first short write on
  bool carriesData_ = false;       // written to: SendRoom asks the host
  double drainDeadline_ = 0;
  bool readable_ = true;
  bool writable_ = true;
  bool inputBehind_ = false;  // the last receive filled its buffer: more may wait
  // Bytes read ahead and not handed out yet, from aheadHead_ on. A receive
  // reads into a block on the stack and keeps only what it did not hand
  // out, so an idle connection holds no receive block of its own.
  std::string ahead_;
  std::size_t aheadHead_ = 0;
};

}  // namespace tarnwick
