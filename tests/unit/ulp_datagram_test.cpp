#include "core/ulp_datagram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/modified_utf8.h"
#include "support/ulp_datagrams.h"

namespace dgramlink::ulp {
namespace {

using test::get16;
using test::get32;
using test::ulp_datagram;
using test::ulp_first_datagram;

// The decoded datagram, with the heap block of exactly the datagram's size
// that it was decoded from: a read past its end is an out-of-bounds read the
// address sanitizer reports, and the signature points into it.
struct Decoded {
  // Must live as long as d, whose signature and payload point into it. Moving a Decoded hands over
  // the block without changing its address, so those pointers stay good.
  std::unique_ptr<std::uint8_t[]> block;
  Datagram d;
  std::ptrdiff_t signature_offset() const { return d.signature - reinterpret_cast<const char*>(block.get()); }
  std::ptrdiff_t payload_offset() const { return d.payload.data() - block.get(); }
};

// A heap copy of `bytes` of exactly their size, so an overrun shows under
// the address sanitizer.
std::unique_ptr<std::uint8_t[]> exact_copy(const std::vector<std::uint8_t>& bytes) {
  // For an empty vector this is a block of zero bytes, so a read of even one byte is out of
  // bounds.
  auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
  // An empty vector may give a null data(), which memcpy does not allow even for a size of 0.
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

Decoded decode_exact(const std::vector<std::uint8_t>& bytes) {
  Decoded out{exact_copy(bytes), {}};
  // Decodes the copy and not the caller's vector, which may have spare capacity that would hide an
  // overrun and may be gone before the result is used.
  out.d = decode({out.block.get(), bytes.size()});
  return out;
}

// Modified UTF-8 differs from the standard form in three ways seen here: zero is written C0 80,
// surrogates stand as three-byte forms even when alone, and four-byte forms are refused. Other
// overlong forms are refused: C1 81 would be 'A' (0x41), and E0 9F BF would be U+07FF, which DF BF
// already writes in two bytes.
TEST(ModifiedUtf8, AcceptsWhatTheJvmTakesAndNothingElse) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool valid;
  } cases[] = {
      {"empty", {}, true},
      {"ascii", {'U', 'L', 'P', '-', '1', 0x7F}, true},
      {"zero byte", {'a', 0x00, 'b'}, false},
      {"U+0000 as C0 80", {'a', 0xC0, 0x80, 'b'}, true},
      {"two bytes, lowest (U+0080)", {0xC2, 0x80}, true},
      {"two bytes, highest (U+07FF)", {0xDF, 0xBF}, true},
      {"overlong two bytes C0 81", {0xC0, 0x81}, false},
      {"overlong two bytes C0 BF", {0xC0, 0xBF}, false},
      {"overlong two bytes C1 xx", {0xC1, 0x81}, false},
      {"three bytes, lowest (U+0800)", {0xE0, 0xA0, 0x80}, true},
      {"three bytes, highest (U+FFFF)", {0xEF, 0xBF, 0xBF}, true},
      {"overlong three bytes E0 9F xx", {0xE0, 0x9F, 0xBF}, false},
      {"overlong three-byte zero E0 80 80", {0xE0, 0x80, 0x80}, false},
      {"surrogate pair as two three-byte forms", {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, true},
      {"lone high surrogate", {0xED, 0xA0, 0x80}, true},
      {"lone low surrogate", {0xED, 0xBF, 0xBF}, true},
      {"four-byte form (U+1F600)", {0xF0, 0x9F, 0x98, 0x80}, false},
      {"lead F8", {0xF8, 0x88, 0x80, 0x80, 0x80}, false},
      {"lead FF", {0xFF}, false},
      {"continuation with no lead", {'a', 0x80}, false},
      {"two-byte lead at the end", {'a', 0xC3}, false},
      {"two-byte lead, then ascii", {0xC3, 'a'}, false},
      {"three-byte lead, one continuation, end", {0xE2, 0x82}, false},
      {"three-byte lead, bad second continuation", {0xE2, 0x82, 'a'}, false},
      {"three-byte lead, bad first continuation", {0xE2, 0xC2, 0xAC}, false},
      {"mixed valid text", {'x', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xC0, 0x80, 'y'}, true},
  };
  for (const auto& c : cases) {
    // The exact size matters most for sequences that are cut off, where looking for the next
    // continuation byte would leave the block.
    const auto copy = exact_copy(c.bytes);
    EXPECT_EQ(is_modified_utf8({copy.get(), c.bytes.size()}), c.valid) << c.name;
  }
}

// The first 64 bytes are the 56-byte signature field, the count and the sequence; a datagram with
// sequence 1 has 8 more for version, type and length, so its payload starts at 72. With count 1
// the length sets the payload size: 10 of the 28 bytes left in 100. With a higher count the length
// is ignored and the payload runs to the end, as in 172 - 72 = 100. Later sequences start at 64,
// and a sequence above the count is accepted.
TEST(UlpDatagram, ValidDatagramsFollowThePayloadRule) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool packet_header;
    std::ptrdiff_t payload_offset;
    std::size_t payload_size;
  } cases[] = {
      {"count 1, length 10 of 28", ulp_first_datagram(100, "ULP", 1, 3, 4, 10), true, 72, 10},
      {"count 1, length 0", ulp_first_datagram(100, "ULP", 1, 3, 4, 0), true, 72, 0},
      {"count 1, length fills the datagram", ulp_first_datagram(100, "ULP", 1, 3, 4, 28), true, 72, 28},
      {"count 1, exactly 72 bytes, length 0", ulp_first_datagram(72, "", 1, 0, 0, 0), true, 72, 0},
      {"count 3, sequence 1, length ignored", ulp_first_datagram(172, "ULP", 3, 1, 2, 5), true, 72, 100},
      {"count 2, sequence 1, length 2^32-1", ulp_first_datagram(80, "ULP", 2, 1, 2, 0xFFFFFFFFu), true, 72, 8},
      {"count 2, exactly 72 bytes", ulp_first_datagram(72, "ULP", 2, 1, 2, 3), true, 72, 0},
      {"count 3, sequence 2", ulp_datagram(164, "ULP", 3, 2), false, 64, 100},
      {"count 2, sequence 2, exactly 64 bytes", ulp_datagram(64, "ULP", 2, 2), false, 64, 0},
      {"count 2, sequence 5", ulp_datagram(70, "ULP", 2, 5), false, 64, 6},
      {"sequence 2^31", ulp_datagram(70, "ULP", 2, 0x80000000u), false, 64, 6},
      {"count and sequence 2^32-1", ulp_datagram(65, "ULP", 0xFFFFFFFFu, 0xFFFFFFFFu), false, 64, 1},
      {"largest datagram", ulp_datagram(MAX_DATAGRAM, "ULP", 9, 9), false, 64, MAX_DATAGRAM - 64},
      {"signature of 55 bytes", ulp_datagram(64, std::string(55, 's'), 2, 2), false, 64, 0},
  };
  for (const auto& c : cases) {
    const Decoded decoded = decode_exact(c.bytes);
    const Datagram& d = decoded.d;
    // Stops here on failure, since the offsets below are taken from pointers that a failed decode
    // need not have set.
    ASSERT_TRUE(d.valid()) << c.name;
    EXPECT_TRUE(d.has_ulp_header) << c.name;
    EXPECT_EQ(decoded.signature_offset(), 0) << c.name;
    EXPECT_EQ(d.count, get32(c.bytes, 56)) << c.name;
    EXPECT_EQ(d.sequence, get32(c.bytes, 60)) << c.name;
    EXPECT_EQ(d.has_packet_header, c.packet_header) << c.name;
    // Without a packet header, the bytes from 64 on are payload, so there is no version, type or
    // length to compare.
    if (c.packet_header) {
      EXPECT_EQ(d.version, get16(c.bytes, 64)) << c.name;
      EXPECT_EQ(d.type, get16(c.bytes, 66)) << c.name;
      EXPECT_EQ(d.length, get32(c.bytes, 68)) << c.name;
    }
    EXPECT_EQ(decoded.payload_offset(), c.payload_offset) << c.name;
    EXPECT_EQ(d.payload.size(), c.payload_size) << c.name;
  }
}

TEST(UlpDatagram, HeaderFieldsAreReadAsTheyStand) {
  // The four bytes of the count all differ, so a swapped order would show, and the high bits set
  // in version and type would show a signed reading.
  const auto bytes = ulp_first_datagram(72, "sig", 0x01020304u, 0xFFFF, 0x8001, 0);
  const Decoded decoded = decode_exact(bytes);
  const Datagram& d = decoded.d;
  ASSERT_TRUE(d.valid());
  EXPECT_EQ(d.count, 0x01020304u);
  EXPECT_EQ(d.version, 0xFFFF);
  EXPECT_EQ(d.type, 0x8001);
  EXPECT_STREQ(d.signature, "sig");
}

TEST(UlpDatagram, BrokenDatagramsAreProtocolErrors) {
  // 56 characters fill the whole signature field and leave no room for the terminating zero; the
  // 55 in the valid cases are the most that fit.
  auto no_zero = ulp_datagram(100, std::string(56, 'A'), 2, 2);
  auto bad_utf8 = ulp_datagram(100, "ab\xC0\x81", 2, 2);
  auto four_byte = ulp_datagram(100, "\xF0\x9F\x98\x80", 2, 2);
  // The length cases sit on the edges: 100 bytes leave 28 after the headers, so 29 is one too
  // many. A length of 2^32-1 in a datagram of 72 bytes catches a sum done in 32 bits, where 72
  // plus that length wraps round to 71 and would seem to fit.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    Verdict verdict;
    bool header;
  } cases[] = {
      {"no bytes", {}, Verdict::too_short, false},
      {"one byte", {0}, Verdict::too_short, false},
      {"63 bytes", ulp_datagram(63, "ULP", 2, 2), Verdict::too_short, false},
      {"no zero in the signature's 56 bytes", no_zero, Verdict::bad_signature, false},
      {"overlong signature byte", bad_utf8, Verdict::bad_signature, false},
      {"four-byte form in the signature", four_byte, Verdict::bad_signature, false},
      {"count 0", ulp_first_datagram(100, "ULP", 0, 1, 1, 1), Verdict::bad_count_or_sequence, true},
      {"sequence 0", ulp_datagram(100, "ULP", 2, 0), Verdict::bad_count_or_sequence, true},
      {"count 1, sequence 2", ulp_datagram(100, "ULP", 1, 2), Verdict::bad_count_or_sequence, true},
      {"count 1, sequence 2^32-1", ulp_datagram(100, "ULP", 1, 0xFFFFFFFFu), Verdict::bad_count_or_sequence, true},
      {"sequence 1 in 64 bytes", ulp_datagram(64, "ULP", 2, 1), Verdict::no_packet_header, true},
      {"sequence 1 in 71 bytes", ulp_first_datagram(71, "ULP", 1, 1, 1, 0), Verdict::no_packet_header, true},
      {"count 1, length one beyond", ulp_first_datagram(100, "ULP", 1, 1, 1, 29), Verdict::length_beyond_datagram,
       true},
      {"count 1, length 2^31", ulp_first_datagram(100, "ULP", 1, 1, 1, 0x80000000u), Verdict::length_beyond_datagram,
       true},
      {"count 1, length 2^32-1", ulp_first_datagram(72, "ULP", 1, 1, 1, 0xFFFFFFFFu), Verdict::length_beyond_datagram,
       true},
  };
  for (const auto& c : cases) {
    const Decoded decoded = decode_exact(c.bytes);
    const Datagram& d = decoded.d;
    EXPECT_EQ(d.verdict, c.verdict) << c.name;
    EXPECT_FALSE(d.valid()) << c.name;
    EXPECT_EQ(d.has_ulp_header, c.header) << c.name;
    // Holds even where all 72 bytes are there and just the length is wrong, so the flag cannot be
    // read as "long enough for the header".
    EXPECT_FALSE(d.has_packet_header) << c.name;
    // Errors found after the signature still leave signature, count and sequence filled in, while
    // a short datagram or a bad signature leaves the header flag false and these fields are not
    // looked at.
    if (c.header) {
      EXPECT_STREQ(d.signature, "ULP") << c.name;
      EXPECT_EQ(d.count, get32(c.bytes, 56)) << c.name;
      EXPECT_EQ(d.sequence, get32(c.bytes, 60)) << c.name;
    }
  }
}

}  // namespace
}  // namespace dgramlink::ulp
