// gpperfmon packets as a sender would write them, in the host's byte order,
// for the unit, JVM and fuzz tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace dgramlink::test {

// A valid type-4 packet of 152 bytes by default, every executor field distinct;
// bytes that are not fields hold 0xee.
struct GpperfmonBytes {
  static constexpr std::int32_t kTmid = 123456;
  static constexpr std::int32_t kSsid = -98765;
  static constexpr std::int16_t kCcnt = 77;
  static constexpr std::int16_t kSegid = 3;
  static constexpr std::int16_t kNid = 12;
  static constexpr std::int64_t kRowsout = 5000000000LL;

  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(152, 0xee);

  GpperfmonBytes() {
    put<std::uint32_t>(0, 0x78ab928d);
    put<std::int16_t>(4, 5);
    put<std::int16_t>(6, 4);
    put<std::int32_t>(8, kTmid);
    put<std::int32_t>(12, kSsid);
    put<std::int16_t>(16, kCcnt);
    put<std::int16_t>(20, kSegid);
    put<std::int16_t>(28, kNid);
    put<std::int64_t>(144, kRowsout);
  }
  template <typename T>
  GpperfmonBytes& put(std::size_t offset, T value) {
    if (bytes.size() < offset + sizeof value) bytes.resize(offset + sizeof value, 0xee);
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return *this;
  }
  // Cuts or extends (with 0xab) the packet to `size` bytes.
  GpperfmonBytes& resize(std::size_t size) {
    bytes.resize(size, 0xab);
    return *this;
  }
  GpperfmonBytes& magic(std::uint32_t value) { return put(0, value); }
  GpperfmonBytes& version(std::uint16_t value) { return put(4, value); }
  GpperfmonBytes& type(std::uint16_t value) { return put(6, value); }
};

}  // namespace dgramlink::test
