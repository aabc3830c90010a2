/*
 * Decodes one datagram front to back: the first check that fails sets the verdict and returns,
 * keeping the fields filled in so far. Signature and payload point into the caller's bytes, which
 * must outlive the result.
 */
#include "core/ulp_datagram.h"

#include <cstring>

#include "core/modified_utf8.h"

namespace dgramlink::ulp {

Datagram decode(std::span<const std::uint8_t> bytes) noexcept {
  Datagram d;
  const std::size_t size = bytes.size();
  if (size < ULPHeader_size) {
    d.verdict = Verdict::too_short;
    return d;
  }
  // The size check above keeps this 56-byte search inside the datagram.
  const void* end = std::memchr(bytes.data(), 0, kSignatureSize);
  if (end == nullptr ||
      !is_modified_utf8(bytes.first(static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - bytes.data())))) {
    d.verdict = Verdict::bad_signature;
    return d;
  }
  d.has_ulp_header = true;
  d.signature = reinterpret_cast<const char*>(bytes.data());
  d.count = read_at<std::uint32_t>(bytes, kCountOffset);
  d.sequence = read_at<std::uint32_t>(bytes, kSequenceOffset);

  if (d.count == 0 || d.sequence == 0 || (d.count == 1 && d.sequence != 1)) {
    d.verdict = Verdict::bad_count_or_sequence;
    return d;
  }
  if (d.sequence != 1) {
    d.verdict = Verdict::valid;
    d.payload = bytes.subspan(ULPHeader_size);
    return d;
  }

  constexpr std::size_t kHeadersSize = ULPHeader_size + packetHeaderSize;
  if (size < kHeadersSize) {
    d.verdict = Verdict::no_packet_header;
    return d;
  }
  const auto length = read_at<std::uint32_t>(bytes, kLengthOffset);
  // The subtraction cannot wrap, since size is at least 72 here.
  if (d.count == 1 && length > size - kHeadersSize) {
    d.verdict = Verdict::length_beyond_datagram;
    return d;
  }
  d.verdict = Verdict::valid;
  d.has_packet_header = true;
  d.version = read_at<std::uint16_t>(bytes, kVersionOffset);
  d.type = read_at<std::uint16_t>(bytes, kTypeOffset);
  d.length = length;
  // For count 1, bytes past length are dropped: 80 bytes with length 5 give a 5-byte payload, not
  // 8. For higher counts length goes unchecked.
  d.payload = d.count == 1 ? bytes.subspan(kHeadersSize, length) : bytes.subspan(kHeadersSize);
  return d;
}

}  // namespace dgramlink::ulp
