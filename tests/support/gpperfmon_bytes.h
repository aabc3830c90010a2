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
  static constexpr std::int32_t kCcnt = 70001;  // needs more than 16 bits
  static constexpr std::int16_t kSegid = 3;
  static constexpr std::int16_t kNid = 12;
  static constexpr std::int64_t kRowsout = 5000000000LL;

  // The size of the sender's packet on 64-bit Linux and macOS.
  static constexpr std::size_t kSenderSize = 352;

  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(152, 0xee);

  GpperfmonBytes() {
    put<std::uint32_t>(0, 0x78ab928d);
    put<std::int16_t>(4, 5);
    put<std::int16_t>(6, 4);
    put<std::int32_t>(8, kTmid);
    put<std::int32_t>(12, kSsid);
    put<std::int32_t>(16, kCcnt);
    put<std::int16_t>(20, kSegid);
    put<std::int16_t>(28, kNid);
    put<std::int64_t>(144, kRowsout);
  }

  // A type-4 packet laid out as the sender's structure is on 64-bit Linux
  // and macOS (the same on x86_64, ppc64le and arm64): 352 bytes, zeroed
  // first, every multi-byte field in the host's byte order, each field with
  // a value of its own. The executor fields are the constants above.
  //
  //   offset width field                offset width field
  //    0     4    magic                  96     1    status, 7 bytes padding
  //    4     2    version (5)           104     8    cpu_elapsed
  //    6     2    type (4)              112     4    fd count
  //    8     4    tmid                  116     4    cpu percent (float)
  //   12     4    ssid                  120     8    memory size
  //   16     4    ccnt                  128     8    resident memory
  //   20     2    segid, 2 padding      136     8    shared memory
  //   24     4    pid                   144     8    rowsout (unsigned)
  //   28     2    nid, 2 padding        152     8    rowsin
  //   32    64    host, zero-terminated 160   192    zero: the rest of the union
  static GpperfmonBytes from_sender(std::int32_t ccnt = kCcnt) {
    GpperfmonBytes packet;
    packet.bytes.assign(kSenderSize, 0);
    packet.put<std::uint32_t>(0, 0x78ab928d)
        .put<std::int16_t>(4, 5)
        .put<std::int16_t>(6, 4)
        .put<std::int32_t>(8, kTmid)
        .put<std::int32_t>(12, kSsid)
        .put<std::int32_t>(16, ccnt)
        .put<std::int16_t>(20, kSegid)
        .put<std::int32_t>(24, 24680)  // pid
        .put<std::int16_t>(28, kNid)
        .put<std::uint8_t>(96, 2)                 // status
        .put<std::uint64_t>(104, 987654321)       // cpu_elapsed
        .put<std::uint32_t>(112, 57)              // fd count
        .put<float>(116, 12.5f)                   // cpu percent
        .put<std::uint64_t>(120, 0x240000000ULL)  // memory size
        .put<std::uint64_t>(128, 0x1f0000000ULL)  // resident memory
        .put<std::uint64_t>(136, 0x30000000ULL)   // shared memory
        .put<std::uint64_t>(144, static_cast<std::uint64_t>(kRowsout))
        .put<std::uint64_t>(152, 6000000007ULL);  // rowsin
    static constexpr char kHost[] = "sdw7-segment-host";
    std::memcpy(packet.bytes.data() + 32, kHost, sizeof kHost);
    return packet;
  }

  // The same layout as an older sender fills it: ccnt in 16 bits with the
  // two bytes after them zero, and no rowsin.
  static GpperfmonBytes from_older_sender(std::uint16_t ccnt) {
    return from_sender().put<std::uint16_t>(16, ccnt).put<std::uint16_t>(18, 0).put<std::uint64_t>(152, 0);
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
