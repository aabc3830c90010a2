// Crafting ULP datagrams for the tests: the headers at their fixed offsets,
// every other byte a recognisable function of its offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace dgramlink::test {

// The filler byte at `offset` of a crafted datagram.
inline std::uint8_t filler(std::size_t offset, std::uint8_t salt = 0) {
  return static_cast<std::uint8_t>((offset * 7 + 3 + salt) & 0xff);
}

inline void put16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
  if (offset + sizeof value <= bytes.size()) std::memcpy(bytes.data() + offset, &value, sizeof value);
}

inline void put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  if (offset + sizeof value <= bytes.size()) std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// The header fields of a crafted datagram, read back in the host's order.
inline std::uint16_t get16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint16_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

inline std::uint32_t get32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// `size` bytes: the signature and its zero byte at 0, count at 56, sequence
// at 60, filler everywhere else (what does not fit is left out).
inline std::vector<std::uint8_t> ulp_datagram(
    std::size_t size, std::string_view signature, std::uint32_t count, std::uint32_t sequence, std::uint8_t salt = 0) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = filler(i, salt);
  for (std::size_t i = 0; i < signature.size() && i < size; ++i) bytes[i] = static_cast<std::uint8_t>(signature[i]);
  if (signature.size() < size) bytes[signature.size()] = 0;
  put32(bytes, 56, count);
  put32(bytes, 60, sequence);
  return bytes;
}

// The same, with the packet header (version, type, length) at 64.
inline std::vector<std::uint8_t> ulp_first_datagram(
    std::size_t size, std::string_view signature, std::uint32_t count, std::uint16_t version, std::uint16_t type,
    std::uint32_t length, std::uint8_t salt = 0) {
  std::vector<std::uint8_t> bytes = ulp_datagram(size, signature, count, 1, salt);
  put16(bytes, 64, version);
  put16(bytes, 66, type);
  put32(bytes, 68, length);
  return bytes;
}

inline std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t size) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(from + size)};
}

}  // namespace dgramlink::test
