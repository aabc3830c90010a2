// The gpperfmon decoder and its diagnostic lines, without a JVM.
#include "core/gpperfmon_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/gpperfmon_bytes.h"
#include "support/test_support.h"

namespace dgramlink::test {
namespace {

using gpperfmon::Verdict;

gpperfmon::Packet decoded(const GpperfmonBytes& packet) { return gpperfmon::decode(packet.bytes); }

TEST(GpperfmonDecode, ExecutorRecordOfATypeFourPacket) {
  const auto packet = decoded(GpperfmonBytes());
  ASSERT_EQ(packet.verdict, Verdict::executor);
  EXPECT_EQ(packet.executor.tmid, 123456);
  EXPECT_EQ(packet.executor.ssid, -98765);
  EXPECT_EQ(packet.executor.ccnt, 77);
  EXPECT_EQ(packet.executor.segid, 3);
  EXPECT_EQ(packet.executor.nid, 12);
  EXPECT_EQ(packet.executor.rowsout, 5000000000LL);
}

TEST(GpperfmonDecode, SixteenBitFieldsAndRowsoutKeepTheirSign) {
  const auto packet = decoded(GpperfmonBytes()
                                  .put<std::uint16_t>(16, 0xffff)
                                  .put<std::uint16_t>(20, 0x8000)
                                  .put<std::uint16_t>(28, 0xfffe)
                                  .put<std::uint64_t>(144, 0x8000000000000001ULL));
  ASSERT_EQ(packet.verdict, Verdict::executor);
  EXPECT_EQ(packet.executor.ccnt, -1);
  EXPECT_EQ(packet.executor.segid, -32768);
  EXPECT_EQ(packet.executor.nid, -2);
  EXPECT_EQ(packet.executor.rowsout, static_cast<std::int64_t>(0x8000000000000001ULL));
  EXPECT_LT(packet.executor.rowsout, 0);
}

TEST(GpperfmonDecode, BytesOutsideTheReadFieldsChangeNothing) {
  GpperfmonBytes plain;
  GpperfmonBytes noisy;
  for (std::size_t at : {18, 19, 22, 23, 27, 30, 100, 143}) noisy.bytes[at] ^= 0x5a;
  noisy.resize(1000);
  const auto a = decoded(plain);
  const auto b = decoded(noisy);
  ASSERT_EQ(b.verdict, Verdict::executor);
  EXPECT_EQ(std::memcmp(&a.executor, &b.executor, sizeof a.executor), 0);
  EXPECT_EQ(decoded(GpperfmonBytes().resize(65507)).verdict, Verdict::executor);
}

TEST(GpperfmonDecode, ChecksLengthThenMagicThenVersionThenType) {
  struct Case {
    const char* name;
    GpperfmonBytes packet;
    Verdict verdict;
  } cases[] = {
      {"empty", GpperfmonBytes().resize(0), Verdict::short_packet},
      {"151 bytes, otherwise valid", GpperfmonBytes().resize(151), Verdict::short_packet},
      {"short and bad magic", GpperfmonBytes().magic(1).resize(8), Verdict::short_packet},
      {"other byte order", GpperfmonBytes().magic(0x8d92ab78), Verdict::bad_magic},
      {"bad magic and bad version", GpperfmonBytes().magic(0).version(4), Verdict::bad_magic},
      {"version 4", GpperfmonBytes().version(4), Verdict::bad_version},
      {"bad version and bad type", GpperfmonBytes().version(0xffff).type(0), Verdict::bad_version},
      {"type 0", GpperfmonBytes().type(0), Verdict::bad_type},
      {"type 11", GpperfmonBytes().type(11), Verdict::bad_type},
      {"type 0xffff", GpperfmonBytes().type(0xffff), Verdict::bad_type},
      {"type 1", GpperfmonBytes().type(1), Verdict::other_type},
      {"type 2", GpperfmonBytes().type(2), Verdict::other_type},
      {"type 10", GpperfmonBytes().type(10), Verdict::other_type},
      {"exactly 152 bytes", GpperfmonBytes(), Verdict::executor},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.packet).verdict, c.verdict) << c.name;
}

std::string line_of(const GpperfmonBytes& bytes) {
  const auto packet = decoded(bytes);
  return capture_stdout([&] {
    DiagnosticLine line;
    if (gpperfmon::compose_line(packet, static_cast<long long>(bytes.bytes.size()), line)) line.write();
  });
}

TEST(GpperfmonLines, EachCheckWritesItsLineWithDecimalAndHexNumbersAsTheyShouldBe) {
  const std::string p = "Java_SocketService_receiveGpperfmon ERROR: ";
  struct Case {
    GpperfmonBytes packet;
    std::string line;
  } cases[] = {
      {GpperfmonBytes().resize(0), p + "Received an unexpectedly short gpperfmon packet of length 0\n"},
      {GpperfmonBytes().resize(151), p + "Received an unexpectedly short gpperfmon packet of length 151\n"},
      {GpperfmonBytes().magic(0x8d92ab78),
       p + "Received a gpperfmon packet with invalid magic 8d92ab78(expected 78ab928d)\n"},
      {GpperfmonBytes().magic(0x0000000f),
       p + "Received a gpperfmon packet with invalid magic f(expected 78ab928d)\n"},
      {GpperfmonBytes().magic(0), p + "Received a gpperfmon packet with invalid magic 0(expected 78ab928d)\n"},
      {GpperfmonBytes().magic(0xffffffff),
       p + "Received a gpperfmon packet with invalid magic ffffffff(expected 78ab928d)\n"},
      {GpperfmonBytes().version(4), p + "Received a gpperfmon packet of invalid version 4(expected 5)\n"},
      {GpperfmonBytes().version(0xffff), p + "Received a gpperfmon packet of invalid version -1(expected 5)\n"},
      {GpperfmonBytes().version(16), p + "Received a gpperfmon packet of invalid version 16(expected 5)\n"},
      {GpperfmonBytes().type(0), p + "Received a gpperfmon packet of invalid type 0\n"},
      {GpperfmonBytes().type(11), p + "Received a gpperfmon packet of invalid type 11\n"},
      {GpperfmonBytes().type(0xffff), p + "Received a gpperfmon packet of invalid type -1\n"},
      {GpperfmonBytes().type(2), ""},
      {GpperfmonBytes(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(line_of(c.packet), c.line);
}

TEST(GpperfmonLines, DecimalNumbersStayDecimalAfterAMagicLine) {
  const std::string out = capture_stdout([] {
    DiagnosticLine magic;
    gpperfmon::compose_line(decoded(GpperfmonBytes().magic(0xabc)), 152, magic);
    magic.write();
    DiagnosticLine short_packet;
    gpperfmon::compose_line(decoded(GpperfmonBytes().resize(26)), 26, short_packet);
    short_packet.write();
    write_errno_line("", 11);
  });
  EXPECT_EQ(out,
            "Java_SocketService_receiveGpperfmon ERROR: Received a gpperfmon packet with invalid magic abc(expected "
            "78ab928d)\n"
            "Java_SocketService_receiveGpperfmon ERROR: Received an unexpectedly short gpperfmon packet of length 26\n"
            "errno: 11 " +
                std::string(std::strerror(11)) + "\n");
}

}  // namespace
}  // namespace dgramlink::test
