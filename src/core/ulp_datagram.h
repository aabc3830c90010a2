// One ULP datagram, decoded from the bytes that one receive call took.
//
//   offset  width  field
//        0     56  signature: modified UTF-8 text, ends at its first zero byte
//       56      4  count     (unsigned, host byte order)
//       60      4  sequence  (unsigned, host byte order)
//   -- the packet header, only in the datagram whose sequence is 1 --
//       64      2  version
//       66      2  type
//       68      4  length    (payload length; decides it for count 1 only)
//   -- then the payload --
//
// The decoder reads nothing beyond the bytes it is given, keeps no state and
// knows nothing of Java, so it can be tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/wire.h"

namespace dgramlink::ulp {

// The two sizes every offset and payload size below is computed from. They
// keep the names the ULP protocol gives them.
inline constexpr std::size_t ULPHeader_size = 64;
inline constexpr std::size_t packetHeaderSize = 8;

// The fields of the ULP header, and where the packet header's fields lie.
inline constexpr std::size_t kCountOffset = ULPHeader_size - 2 * sizeof(std::uint32_t);
inline constexpr std::size_t kSequenceOffset = ULPHeader_size - sizeof(std::uint32_t);
inline constexpr std::size_t kSignatureSize = kCountOffset;
inline constexpr std::size_t kVersionOffset = ULPHeader_size;
inline constexpr std::size_t kTypeOffset = kVersionOffset + sizeof(std::uint16_t);
inline constexpr std::size_t kLengthOffset = kTypeOffset + sizeof(std::uint16_t);
static_assert(kLengthOffset + sizeof(std::uint32_t) == ULPHeader_size + packetHeaderSize);

enum class Verdict {
  valid,
  // Shorter than the ULP header (a datagram of no bytes included).
  too_short,
  // No zero byte among the signature's bytes, or its text is not modified
  // UTF-8: nothing of the header is trusted.
  bad_signature,
  // Count 0, sequence 0, or count 1 with a sequence other than 1.
  bad_count_or_sequence,
  // A first datagram shorter than both headers.
  no_packet_header,
  // Count 1, sequence 1, and a length beyond the bytes after the packet header.
  length_beyond_datagram,
};

struct Datagram {
  Verdict verdict = Verdict::too_short;

  // Set unless the verdict is too_short or bad_signature. The signature
  // points into the decoded bytes and ends with its zero byte there.
  bool has_ulp_header = false;
  const char* signature = nullptr;
  std::uint32_t count = 0;
  std::uint32_t sequence = 0;

  // Set for a valid datagram whose sequence is 1.
  bool has_packet_header = false;
  std::uint16_t version = 0;
  std::uint16_t type = 0;
  std::uint32_t length = 0;

  // Set for a valid datagram: the payload, inside the bytes decoded.
  std::span<const std::uint8_t> payload;

  bool valid() const noexcept { return verdict == Verdict::valid; }
};

Datagram decode(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace dgramlink::ulp
