/*
 * Turns the bytes of one receive into a verdict plus whatever fields that verdict allows. Checks
 * run from the outside in: total size, signature text, count and sequence, then the packet header;
 * the first failure returns with the later fields still at their defaults. Only the numbers are
 * copied out, so the signature and payload need the caller's buffer to outlive the result.
 */
#include "core/ulp_datagram.h"

#include <cstring>

namespace dgramlink::ulp {
namespace {

constexpr bool is_continuation(std::uint8_t byte) noexcept { return (byte & 0xC0) == 0x80; }

}  // namespace

bool is_modified_utf8(std::span<const std::uint8_t> text) noexcept {
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t lead = text[i];
    if (lead == 0) return false;
    if (lead < 0x80) {
      i += 1;
    } else if ((lead & 0xE0) == 0xC0) {
      // Two bytes: U+0080..U+07FF, and U+0000 as C0 80; C0 xx and C1 xx are
      // otherwise overlong.
      if (size - i < 2 || !is_continuation(text[i + 1])) return false;
      if (lead == 0xC1 || (lead == 0xC0 && text[i + 1] != 0x80)) return false;
      i += 2;
    } else if ((lead & 0xF0) == 0xE0) {
      // Three bytes: U+0800..U+FFFF, surrogates included; E0 80..9F is overlong.
      if (size - i < 3 || !is_continuation(text[i + 1]) || !is_continuation(text[i + 2])) return false;
      if (lead == 0xE0 && text[i + 1] < 0xA0) return false;
      i += 3;
    } else {
      // A continuation byte with no lead, or a four-byte (or longer) form.
      return false;
    }
  }
  return true;
}

Datagram decode(std::span<const std::uint8_t> bytes) noexcept {
  Datagram d;
  const std::size_t size = bytes.size();
  if (size < ULPHeader_size) {
    d.verdict = Verdict::too_short;
    return d;
  }
  // The size check above puts all 56 bytes in reach. Only text before the first zero is checked,
  // so an empty signature passes and bytes after that zero are ignored.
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
  // Size is at least 72 here, so the subtraction cannot wrap: 100 bytes received allow a length up
  // to 28.
  if (d.count == 1 && length > size - kHeadersSize) {
    d.verdict = Verdict::length_beyond_datagram;
    return d;
  }
  d.verdict = Verdict::valid;
  d.has_packet_header = true;
  d.version = read_at<std::uint16_t>(bytes, kVersionOffset);
  d.type = read_at<std::uint16_t>(bytes, kTypeOffset);
  d.length = length;
  // For count 1, bytes past the length are dropped: 100 received with length 20 leave 8 out.
  d.payload = d.count == 1 ? bytes.subspan(kHeadersSize, length) : bytes.subspan(kHeadersSize);
  return d;
}

}  // namespace dgramlink::ulp
