// The gpperfmon packet: a UDP datagram from the database's performance
// monitor. Checked in this order: length (152 bytes at least, the end of the
// executor record), magic number, version, type; a packet of type 4 carries an
// executor record. All numbers are in the host's byte order, as sent.
//
// A pure decoder: bytes in, a small struct out; no JNI, no I/O, no clock
// (core/receive reads the clock and writes the refusal lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/wire.h"

namespace dgramlink::gpperfmon {

inline constexpr std::size_t kMinLength = 152;
inline constexpr std::uint32_t kMagic = 0x78ab928d;
inline constexpr std::int16_t kVersion = 5;
inline constexpr std::int16_t kExecutorType = 4;
inline constexpr std::int16_t kLastType = 10;

enum class Verdict {
  short_packet,  // fewer than kMinLength bytes: nothing else is read
  bad_magic,
  bad_version,
  bad_type,    // outside 1..10
  other_type,  // 1..10 but not 4: nothing to decode
  executor,    // type 4: `executor` holds the record
};

struct ExecutorRecord {
  std::int32_t tmid = 0;
  std::int32_t ssid = 0;
  // 32 bits, as the sender's field is. Older senders wrote 16 bits and two
  // zero bytes after them (the sender zeroes the packet first), which read
  // the same here: 0 to 65,535.
  std::int32_t ccnt = 0;
  std::int16_t segid = 0;
  std::int16_t nid = 0;
  std::int64_t rowsout = 0;
};

struct Packet {
  Verdict verdict = Verdict::short_packet;
  std::uint32_t magic = 0;   // read once the length is enough
  std::int16_t version = 0;  // read once the magic is right
  std::int16_t type = 0;     // read once the version is right
  ExecutorRecord executor;   // filled for Verdict::executor only
};

Packet decode(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace dgramlink::gpperfmon
