// The datagram sockets the Java side holds by their descriptors: the one
// buffer size of the library, reading numbers out of a datagram, making a
// socket, the one receive both receive paths make, and closing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace dgramlink {

// The largest UDP payload over IPv4, and the size of every receive and
// staging buffer: a longer datagram is cut to it by the receive. It keeps
// the name the agent's side gives it.
inline constexpr std::size_t MAX_DATAGRAM = 65507;

// The number of type T at `offset` in a received datagram: in the host's byte
// order, as the senders write them, at any alignment. The caller has checked
// that the bytes are there.
template <typename T>
T read_at(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

struct ReceiveOutcome {
  long count = -1;  // the bytes taken (0 for a datagram of no bytes), or -1
  int error = 0;    // errno of a failed receive; 0 when it succeeded

  // Nothing was waiting: the usual answer of a poll, not worth a line.
  bool nothing_waiting() const noexcept;
};

// Takes at most one datagram into `buffer` without waiting (MSG_DONTWAIT;
// the descriptor's own blocking mode is left alone). A datagram longer than
// the buffer is cut to it.
ReceiveOutcome receive_datagram(int descriptor, std::span<std::uint8_t> buffer) noexcept;

// socket(family, type, protocol), never left on descriptor 1 or 2: a socket
// there would carry the diagnostic lines meant for standard output to a
// peer. One handed out there is moved to the lowest free descriptor above 2
// and the low one closed. -1 with errno when socket() or the move failed
// (nothing stays open then); descriptor 0 is returned as it is.
int make_socket(int family, int type, int protocol) noexcept;

// close(descriptor): 0, or -1 with errno set.
int close_descriptor(int descriptor) noexcept;

}  // namespace dgramlink
