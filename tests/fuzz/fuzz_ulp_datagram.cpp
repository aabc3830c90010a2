// The ULP decoder on arbitrary bytes: it reads only what it is given (the
// sanitizers see to that) and everything it hands on holds together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/modified_utf8.h"
#include "core/ulp_datagram.h"

using namespace dgramlink::ulp;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::uint32_t u32_at(const std::uint8_t* data, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, data + offset, sizeof value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Decode from a block of exactly `size` bytes, as a receive buffer holds
  // them, so any read past them is out of bounds.
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (bytes == nullptr) return 0;
  if (size > 0) std::memcpy(bytes, data, size);
  const Datagram d = decode({bytes, size});

  const bool short_datagram = size < ULPHeader_size;
  check((d.verdict == Verdict::too_short) == short_datagram);
  check(d.has_ulp_header == !(d.verdict == Verdict::too_short || d.verdict == Verdict::bad_signature));
  check(!d.has_packet_header || d.valid());

  if (d.has_ulp_header) {
    // The signature is the text at offset 0, ends inside its 56 bytes, and
    // is what NewStringUTF can take.
    check(d.signature == reinterpret_cast<const char*>(bytes));
    const void* end = std::memchr(bytes, 0, kSignatureSize);
    check(end != nullptr);
    const auto text_size = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - bytes);
    check(dgramlink::is_modified_utf8({bytes, text_size}));
    check(d.count == u32_at(bytes, 56) && d.sequence == u32_at(bytes, 60));
  }

  if (d.valid()) {
    check(d.count != 0 && d.sequence != 0 && !(d.count == 1 && d.sequence != 1));
    const auto offset = static_cast<std::size_t>(d.payload.data() - bytes);
    const std::size_t payload_size = d.payload.size();
    check(offset <= size && payload_size <= size - offset);
    check(payload_size <= static_cast<std::size_t>(INT32_MAX));
    if (d.sequence == 1) {
      check(d.has_packet_header && offset == ULPHeader_size + packetHeaderSize);
      check(d.length == u32_at(bytes, 68));
      check(d.count == 1 ? payload_size == d.length : offset + payload_size == size);
    } else {
      check(!d.has_packet_header && offset == ULPHeader_size && offset + payload_size == size);
    }
    // Touch every payload byte: the range must lie in the block.
    unsigned sum = 0;
    for (const std::uint8_t byte : d.payload) sum += byte;
    static volatile unsigned sink;
    sink = sum;
  }
  std::free(bytes);
  return 0;
}
