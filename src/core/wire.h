// Datagrams as they arrive: their largest size, and reading the numbers in
// them.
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

}  // namespace dgramlink
