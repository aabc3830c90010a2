// The gpperfmon decoder, without a JVM (its lines: receive_test.cpp).
#include "core/gpperfmon_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/gpperfmon_bytes.h"
#include "support/test_support.h"

namespace dgramlink::test {
namespace {

using gpperfmon::Verdict;

gpperfmon::Packet decoded(const GpperfmonBytes& packet) { return gpperfmon::decode(packet.bytes); }

// A wrong verdict ends only this helper, not its caller: the field checks are skipped, and a loop
// that calls it goes on to its next case. Only ccnt is a parameter, so the packets passed in must
// keep the builder's values in the other fields.
void expect_executor_fields(const gpperfmon::Packet& packet, std::int32_t ccnt, const std::string& what) {
  ASSERT_EQ(packet.verdict, Verdict::executor) << what;
  EXPECT_EQ(packet.executor.tmid, GpperfmonBytes::kTmid) << what;
  EXPECT_EQ(packet.executor.ssid, GpperfmonBytes::kSsid) << what;
  EXPECT_EQ(packet.executor.ccnt, ccnt) << what;
  EXPECT_EQ(packet.executor.segid, GpperfmonBytes::kSegid) << what;
  EXPECT_EQ(packet.executor.nid, GpperfmonBytes::kNid) << what;
  EXPECT_EQ(packet.executor.rowsout, GpperfmonBytes::kRowsout) << what;
}

// The shortest accepted packet and the sender's longer one must give the same record. 152 is where
// the last field read ends: rowsout takes 8 bytes from 144.
TEST(GpperfmonDecode, ExecutorRecordOfATypeFourPacket) {
  expect_executor_fields(decoded(GpperfmonBytes()), GpperfmonBytes::kCcnt, "152 bytes");
  expect_executor_fields(decoded(GpperfmonBytes::from_sender()), GpperfmonBytes::kCcnt, "the sender's 352 bytes");
}

// ccnt is the signed 32-bit number at 16, as the current sender writes it;
// an older sender's 16 bits with two zero bytes after them read as 0..65,535.
TEST(GpperfmonDecode, CcntOfCurrentAndOlderSenders) {
  // The values sit where a wrong width or sign would show. Read as a signed 16-bit number, 32768
  // would come out as -32768 and 40000 as -25536; with only the low 16 bits read, 65536 would come
  // out as 0. The lowest value is written -2147483647 - 1 because 2147483648 does not fit an int
  // literal.
  struct Case {
    const char* sender;
    GpperfmonBytes packet;
    std::int32_t ccnt;
  } cases[] = {
      {"current", GpperfmonBytes::from_sender(0), 0},
      {"current", GpperfmonBytes::from_sender(77), 77},
      {"current", GpperfmonBytes::from_sender(32767), 32767},
      {"current", GpperfmonBytes::from_sender(32768), 32768},
      {"current", GpperfmonBytes::from_sender(40000), 40000},
      {"current", GpperfmonBytes::from_sender(65535), 65535},
      {"current", GpperfmonBytes::from_sender(65536), 65536},
      {"current", GpperfmonBytes::from_sender(2147483647), 2147483647},
      {"current", GpperfmonBytes::from_sender(-1), -1},
      {"current", GpperfmonBytes::from_sender(-2147483647 - 1), -2147483647 - 1},
      {"older", GpperfmonBytes::from_older_sender(0), 0},
      {"older", GpperfmonBytes::from_older_sender(77), 77},
      {"older", GpperfmonBytes::from_older_sender(32767), 32767},
      {"older", GpperfmonBytes::from_older_sender(32768), 32768},
      {"older", GpperfmonBytes::from_older_sender(40000), 40000},
      {"older", GpperfmonBytes::from_older_sender(65535), 65535},
  };
  for (const auto& c : cases) {
    expect_executor_fields(decoded(c.packet), c.ccnt, std::string(c.sender) + " sender, ccnt " + std::to_string(c.ccnt));
  }
}

TEST(GpperfmonDecode, SegidNidAndRowsoutKeepTheirSign) {
  // Each value has its top bit set: 0x8000 is -32768, and 0xfffe is 65534 - 65536 = -2. The 64-bit
  // one also has its lowest bit set, so losing either end of the number changes the result.
  const auto packet = decoded(GpperfmonBytes()
                                  .put<std::uint16_t>(20, 0x8000)
                                  .put<std::uint16_t>(28, 0xfffe)
                                  .put<std::uint64_t>(144, 0x8000000000000001ULL));
  ASSERT_EQ(packet.verdict, Verdict::executor);
  EXPECT_EQ(packet.executor.segid, -32768);
  EXPECT_EQ(packet.executor.nid, -2);
  EXPECT_EQ(packet.executor.rowsout, static_cast<std::int64_t>(0x8000000000000001ULL));
  // Not implied by the line above: an unsigned rowsout would pass that comparison, since the
  // expected value would be converted to unsigned, but it could never be below 0.
  EXPECT_LT(packet.executor.rowsout, 0);
}

// Every byte of the sender's packet but those of magic, version, type, tmid,
// ssid, ccnt (16..19), segid (20..21), nid (28..29) and rowsout (144..151):
// pid, host name, status, the CPU and memory figures, rowsin, padding and the
// rest of the union.
TEST(GpperfmonDecode, BytesOutsideTheReadFieldsChangeNothing) {
  // The first range is one unbroken run, from magic at 0 to the end of segid at 21. A field added
  // to the decoder must be added here as well, or the loop below will flip its bytes and fail.
  const auto is_read = [](std::size_t at) {
    return at < 22 || (at >= 28 && at < 30) || (at >= 144 && at < 152);
  };
  const auto plain = decoded(GpperfmonBytes::from_sender());
  ASSERT_EQ(plain.verdict, Verdict::executor);
  for (std::size_t at = 0; at < GpperfmonBytes::kSenderSize; ++at) {
    if (is_read(at)) continue;
    // A fresh packet for each offset, so exactly one byte differs from the plain one and a failure
    // names the byte that caused it.
    GpperfmonBytes noisy = GpperfmonBytes::from_sender();
    // Exclusive-or with a nonzero value changes the byte whatever it held, where storing a
    // constant might leave it as it was.
    noisy.bytes[at] ^= 0x5a;
    const auto b = decoded(noisy);
    // Checked first, because the record is worth comparing only when the packet was accepted as an
    // executor's.
    ASSERT_EQ(b.verdict, Verdict::executor) << "byte " << at;
    // memcmp covers the whole record, with its padding if it has any, so those bytes must come out
    // alike from both calls too.
    EXPECT_EQ(std::memcmp(&plain.executor, &b.executor, sizeof plain.executor), 0) << "byte " << at;
  }
  // Length has a lower bound but no exact size to match: bytes added after the sender's packet
  // leave the record as it was.
  const auto longer = decoded(GpperfmonBytes::from_sender().resize(65507));
  EXPECT_EQ(std::memcmp(&plain.executor, &longer.executor, sizeof plain.executor), 0);
}

// Each row's verdict and the values read up to it: a field after the one
// that failed is not read (it stays 0).
TEST(GpperfmonDecode, ChecksLengthThenMagicThenVersionThenType) {
  constexpr std::uint32_t kMagic = gpperfmon::kMagic;
  // Rows with two faults prove the order of the checks: the 8-byte packet with magic 1 is
  // short_packet, and magic 0 with version 4 is bad_magic with version still 0. A value that fails
  // its own check is kept, as version 4 and type 11 show. Version and type are signed, so 0xffff
  // comes back as -1.
  struct Case {
    const char* name;
    GpperfmonBytes packet;
    Verdict verdict;
    std::uint32_t magic;
    std::int16_t version;
    std::int16_t type;
  } cases[] = {
      {"empty", GpperfmonBytes().resize(0), Verdict::short_packet, 0, 0, 0},
      {"151 bytes, otherwise valid", GpperfmonBytes().resize(151), Verdict::short_packet, 0, 0, 0},
      {"short and bad magic", GpperfmonBytes().magic(1).resize(8), Verdict::short_packet, 0, 0, 0},
      {"other byte order", GpperfmonBytes().magic(0x8d92ab78), Verdict::bad_magic, 0x8d92ab78, 0, 0},
      {"bad magic and bad version", GpperfmonBytes().magic(0).version(4), Verdict::bad_magic, 0, 0, 0},
      {"version 4", GpperfmonBytes().version(4), Verdict::bad_version, kMagic, 4, 0},
      {"bad version and bad type", GpperfmonBytes().version(0xffff).type(0), Verdict::bad_version, kMagic, -1, 0},
      {"type 0", GpperfmonBytes().type(0), Verdict::bad_type, kMagic, 5, 0},
      {"type 11", GpperfmonBytes().type(11), Verdict::bad_type, kMagic, 5, 11},
      {"type 0xffff", GpperfmonBytes().type(0xffff), Verdict::bad_type, kMagic, 5, -1},
      {"type 1", GpperfmonBytes().type(1), Verdict::other_type, kMagic, 5, 1},
      {"type 2", GpperfmonBytes().type(2), Verdict::other_type, kMagic, 5, 2},
      {"type 10", GpperfmonBytes().type(10), Verdict::other_type, kMagic, 5, 10},
      {"exactly 152 bytes", GpperfmonBytes(), Verdict::executor, kMagic, 5, 4},
  };
  for (const auto& c : cases) {
    const gpperfmon::Packet packet = decoded(c.packet);
    // These are EXPECTs so that one bad row reports each field that differs and the later rows
    // still run.
    EXPECT_EQ(packet.verdict, c.verdict) << c.name;
    EXPECT_EQ(packet.magic, c.magic) << c.name;
    EXPECT_EQ(packet.version, c.version) << c.name;
    EXPECT_EQ(packet.type, c.type) << c.name;
  }
}

}  // namespace
}  // namespace dgramlink::test
