// One connected, non-blocking TCP socket of the emulated driver, with the
// bytes the kernel has not taken yet. A write never loses a byte: what does
// not fit the socket's send buffer waits here and goes out on later flushes.
// A stream also knows how its peer has ended (closed its side, or reset) and
// carries out the graceful close: queued bytes first, then the write side is
// shut and input is read and dropped until the peer closes, so the peer never
// gets a reset that would destroy what it has not read yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick {

class TcpStream {
 public:
  // Takes ownership of `descriptor`; `now` is monotonic seconds.
  TcpStream(int descriptor, double now);
  ~TcpStream();  // closes the socket
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  int descriptor() const { return descriptor_; }
  std::size_t queued() const { return queue_.size() - head_; }
  // The peer has closed its side and every byte it sent has been read.
  bool peerClosed() const { return peerClosed_; }
  // The connection is gone (reset, or a send failed); nothing moves any more.
  bool broken() const { return broken_; }

  // Queues `count` bytes and sends what the kernel takes. True when a byte
  // moved.
  bool Write(const std::uint8_t* bytes, std::size_t count, double now);
  // Sends what the kernel takes of the queue. True when a byte moved.
  bool Flush(double now);
  // Up to `capacity` received bytes into `buffer`; 0 when none are there.
  std::size_t Receive(std::uint8_t* buffer, std::size_t capacity);
  // Looks at the socket without taking bytes, to notice a peer that closed
  // or reset.
  void Probe();
  // Bytes are queued and the peer has taken none for `limitSeconds`.
  bool Stalled(double now, double limitSeconds) const;
  // Closes at once with a reset, dropping whatever is queued.
  void Abort();

  // One step of the graceful close; once it has begun nothing else is used. True when it has ended and the stream
  // can be destroyed. `moved` is set when a byte was sent.
  bool AdvanceClose(double now, double drainSeconds, double stallLimitSeconds, bool& moved);

 private:
  void DropInput();
  void CloseDescriptor();

  int descriptor_;
  std::string queue_;      // bytes waiting for the kernel, from head_ on
  std::size_t head_ = 0;
  double lastProgress_;    // when the peer last took a byte (or the queue began)
  bool peerClosed_ = false;
  bool broken_ = false;
  bool writeShut_ = false;
  double drainDeadline_ = 0;
};

}  // namespace tarnwick
