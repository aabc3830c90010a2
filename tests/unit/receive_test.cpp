// The receives on real sockets: the one receive both paths make, and the
// lines and the clock each path adds.
#include "core/receive.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ulp_datagram.h"
#include "core/wire.h"
#include "support/gpperfmon_bytes.h"
#include "support/test_support.h"
#include "support/ulp_datagrams.h"

namespace dgramlink {
namespace {

// Three receives on one queue, in order: nothing there, a datagram of three bytes, a datagram of
// none. The count and the error together tell them apart.
TEST(ReceiveDatagram, TakesOneDatagramWithoutWaiting) {
  test::DatagramPair pair;  // blocking sockets: only MSG_DONTWAIT keeps the call from waiting
  std::uint8_t buffer[16];

  const ReceiveOutcome idle = receive_datagram(pair.b, buffer);
  EXPECT_EQ(idle.count, -1);
  EXPECT_EQ(idle.error, EAGAIN);
  EXPECT_TRUE(idle.nothing_waiting());

  const std::uint8_t first[] = {1, 2, 3};
  // Both datagrams are queued before the first receive, so a count of 3 also shows that one call
  // takes one datagram and leaves the next in place.
  ASSERT_EQ(::send(pair.a, first, sizeof first, 0), 3);
  ASSERT_EQ(::send(pair.a, first, 0, 0), 0);
  const ReceiveOutcome one = receive_datagram(pair.b, buffer);
  EXPECT_EQ(one.count, 3);
  EXPECT_EQ(one.error, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 3), std::vector<std::uint8_t>(first, first + 3));

  const ReceiveOutcome empty = receive_datagram(pair.b, buffer);
  EXPECT_EQ(empty.count, 0) << "a datagram of no bytes is a datagram";
  EXPECT_EQ(empty.error, 0);
  // A count of 0 must not pass for an idle socket, or a caller would stop reading with datagrams
  // still queued.
  EXPECT_FALSE(empty.nothing_waiting());
}

TEST(ReceiveDatagram, CutsALongerDatagramToTheBuffer) {
  test::DatagramPair pair;
  const std::vector<std::uint8_t> long_one(40, 0x5a);
  ASSERT_EQ(::send(pair.a, long_one.data(), long_one.size(), 0), 40);
  // Zeroed, so that the 0x5a bytes found later can only have come from the datagram.
  std::uint8_t buffer[16] = {};
  const ReceiveOutcome cut = receive_datagram(pair.b, buffer);
  // The count is what was stored, 16, and not the 40 bytes sent, so it does not reveal the cut.
  EXPECT_EQ(cut.count, 16);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 16), std::vector<std::uint8_t>(16, 0x5a));
  EXPECT_TRUE(receive_datagram(pair.b, buffer).nothing_waiting()) << "the rest of the datagram is gone";
}

TEST(ReceiveDatagram, AFailedReceiveKeepsItsErrno) {
  std::uint8_t buffer[4];
  // No descriptor is -1, so the system refuses the call with EBADF. The count is -1 as on an idle
  // socket, and only the error keeps the two apart.
  const ReceiveOutcome closed = receive_datagram(-1, buffer);
  EXPECT_EQ(closed.count, -1);
  EXPECT_EQ(closed.error, EBADF);
  EXPECT_FALSE(closed.nothing_waiting());
}

// receive's receive writes the errno line of a failed receive, and nothing
// for an idle socket or a datagram, which comes back decoded, a refused one
// too (receive reports it once its record holds the header).
TEST(ReceiveUlp, DecodesWhatItTakesAndOnlyAFailedReceiveWritesALine) {
  test::DatagramPair pair;
  std::uint8_t buffer[MAX_DATAGRAM];
  EXPECT_EQ(test::capture_stdout([&] { EXPECT_TRUE(receive_ulp(pair.b, buffer).received.nothing_waiting()); }), "");
  // The length is 0, so the buffer's uninitialised bytes are not read.
  ASSERT_EQ(::send(pair.a, buffer, 0, 0), 0);
  EXPECT_EQ(
      test::capture_stdout([&] {
        const UlpReceipt empty = receive_ulp(pair.b, buffer);
        EXPECT_EQ(empty.received.count, 0);
        // The receive itself succeeded with a count of 0; it is the decoding that finds the
        // datagram too short.
        EXPECT_EQ(empty.datagram.verdict, ulp::Verdict::too_short);
      }),
      "");
  // The packet header ends at 64 + 2 + 2 + 4 = 72, so 80 bytes leave a payload of 8, which is the
  // length the header states.
  const std::vector<std::uint8_t> first = test::ulp_first_datagram(80, "SIG", 1, 2, 3, 8);
  ASSERT_EQ(::send(pair.a, first.data(), first.size(), 0), 80);
  EXPECT_EQ(
      test::capture_stdout([&] {
        const UlpReceipt valid = receive_ulp(pair.b, buffer);
        EXPECT_EQ(valid.received.count, 80);
        EXPECT_TRUE(valid.datagram.valid());
        EXPECT_STREQ(valid.datagram.signature, "SIG");
        EXPECT_EQ(valid.datagram.type, 3);
        // The payload is a view and not a copy: the buffer must outlive the receipt, and the next
        // receive into it overwrites what the view shows.
        EXPECT_EQ(valid.datagram.payload.data(), buffer + 72) << "the payload lies in the receive buffer";
        EXPECT_EQ(valid.datagram.payload.size(), 8U);
      }),
      "");
  EXPECT_EQ(
      test::capture_stdout([&] { EXPECT_EQ(receive_ulp(-1, buffer).received.error, EBADF); }), test::errno_line(EBADF));
}

TEST(ReportProtocolError, SetsErrnoAndWritesItsLine) {
  // Cleared first, so that the EPROTO found afterwards was set by the call and outlasted the
  // writing of its line.
  errno = 0;
  EXPECT_EQ(test::capture_stdout([] { report_protocol_error(); }), test::errno_line(EPROTO));
  EXPECT_EQ(errno, EPROTO);
}

// What receiveGpperfmon's receive writes for each datagram, the magic line's
// hexadecimal numbers leaving every later number decimal, and the clock read
// for an executor record only.
TEST(ReceiveGpperfmon, EachRefusalWritesItsLine) {
  const std::string p = "Java_SocketService_receiveGpperfmon ERROR: ";
  // Each refused case alters one thing in a default packet, which passes as the last case shows.
  // The lines fix how numbers are printed: version and type as signed 16-bit values, so 0xffff
  // gives -1, and the magic in hexadecimal without leading zeros, so 0x0000000f gives f.
  struct Case {
    test::GpperfmonBytes packet;
    std::string line;
  } cases[] = {
      {test::GpperfmonBytes().resize(0), test::errno_line(0)},
      {test::GpperfmonBytes().resize(151), p + "Received an unexpectedly short gpperfmon packet of length 151\n"},
      {test::GpperfmonBytes().magic(0x8d92ab78),
       p + "Received a gpperfmon packet with invalid magic 8d92ab78(expected 78ab928d)\n"},
      {test::GpperfmonBytes().magic(0x0000000f),
       p + "Received a gpperfmon packet with invalid magic f(expected 78ab928d)\n"},
      {test::GpperfmonBytes().magic(0), p + "Received a gpperfmon packet with invalid magic 0(expected 78ab928d)\n"},
      {test::GpperfmonBytes().magic(0xffffffff),
       p + "Received a gpperfmon packet with invalid magic ffffffff(expected 78ab928d)\n"},
      {test::GpperfmonBytes().version(4), p + "Received a gpperfmon packet of invalid version 4(expected 5)\n"},
      {test::GpperfmonBytes().version(0xffff), p + "Received a gpperfmon packet of invalid version -1(expected 5)\n"},
      {test::GpperfmonBytes().version(16), p + "Received a gpperfmon packet of invalid version 16(expected 5)\n"},
      {test::GpperfmonBytes().type(0), p + "Received a gpperfmon packet of invalid type 0\n"},
      {test::GpperfmonBytes().type(11), p + "Received a gpperfmon packet of invalid type 11\n"},
      {test::GpperfmonBytes().type(0xffff), p + "Received a gpperfmon packet of invalid type -1\n"},
      {test::GpperfmonBytes().type(2), ""},
      {test::GpperfmonBytes(), ""},
  };
  test::DatagramPair pair;
  std::vector<std::uint8_t> buffer(MAX_DATAGRAM);
  // Each round sends one datagram and takes it again, so the queue is empty when the loop ends, as
  // the idle receive below it requires.
  for (const auto& c : cases) {
    ASSERT_EQ(
        ::send(pair.a, c.packet.bytes.data(), c.packet.bytes.size(), 0), static_cast<ssize_t>(c.packet.bytes.size()));
    GpperfmonReceipt receipt;
    EXPECT_EQ(test::capture_stdout([&] { receipt = receive_gpperfmon(pair.b, buffer); }), c.line);
    // The count is the datagram's whole length even when it is refused: the packet cut to 151
    // bytes reports 151.
    EXPECT_EQ(receipt.received.count, static_cast<long>(c.packet.bytes.size()));
    const bool executor = receipt.packet.verdict == gpperfmon::Verdict::executor;
    // Compared as an equality, so it fails both when an executor record has no stamp and when
    // another packet has one. An empty expected line does not decide this; the verdict does.
    EXPECT_EQ(receipt.stamp.sec != 0, executor) << "the clock is read for an executor record only";
  }
  GpperfmonReceipt idle;
  // An idle socket writes nothing, while the bad descriptor below writes its errno line, though
  // neither yields a datagram.
  EXPECT_EQ(test::capture_stdout([&] { idle = receive_gpperfmon(pair.b, buffer); }), "");
  EXPECT_TRUE(idle.received.nothing_waiting());
  EXPECT_EQ(test::capture_stdout([&] { receive_gpperfmon(-1, buffer); }), test::errno_line(EBADF));
}

TEST(ReceiveGpperfmon, DecimalNumbersStayDecimalAfterAMagicLine) {
  test::DatagramPair pair;
  std::vector<std::uint8_t> buffer(MAX_DATAGRAM);
  // auto copies the bytes out, because the builder is a temporary that is gone at the end of the
  // statement.
  const auto bad_magic = test::GpperfmonBytes().magic(0xabc).bytes;
  const auto short_packet = test::GpperfmonBytes().resize(26).bytes;
  // All three receives share one capture, so a hexadecimal setting left behind by the magic line
  // would show in the lines after it: the length 26 would come out as 1a.
  const std::string out = test::capture_stdout([&] {
    ::send(pair.a, bad_magic.data(), bad_magic.size(), 0);
    receive_gpperfmon(pair.b, buffer);
    ::send(pair.a, short_packet.data(), short_packet.size(), 0);
    receive_gpperfmon(pair.b, buffer);
    receive_gpperfmon(-1, buffer);
  });
  EXPECT_EQ(
      out,
      "Java_SocketService_receiveGpperfmon ERROR: Received a gpperfmon packet with invalid magic abc(expected "
      "78ab928d)\n"
      "Java_SocketService_receiveGpperfmon ERROR: Received an unexpectedly short gpperfmon packet of length 26\n" +
          test::errno_line(EBADF));
}

}  // namespace
}  // namespace dgramlink
