// The one receive both receive paths make, on real sockets.
#include "core/datagram.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "support/test_support.h"

namespace dgramlink {
namespace {

TEST(ReceiveDatagram, TakesOneDatagramWithoutWaiting) {
  test::DatagramPair pair;  // blocking sockets: only MSG_DONTWAIT keeps the call from waiting
  std::uint8_t buffer[16];

  const ReceiveOutcome idle = receive_datagram(pair.b, buffer);
  EXPECT_EQ(idle.count, -1);
  EXPECT_EQ(idle.error, EAGAIN);
  EXPECT_TRUE(idle.nothing_waiting());

  const std::uint8_t first[] = {1, 2, 3};
  ASSERT_EQ(::send(pair.a, first, sizeof first, 0), 3);
  ASSERT_EQ(::send(pair.a, first, 0, 0), 0);
  const ReceiveOutcome one = receive_datagram(pair.b, buffer);
  EXPECT_EQ(one.count, 3);
  EXPECT_EQ(one.error, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 3), std::vector<std::uint8_t>(first, first + 3));

  const ReceiveOutcome empty = receive_datagram(pair.b, buffer);
  EXPECT_EQ(empty.count, 0) << "a datagram of no bytes is a datagram";
  EXPECT_EQ(empty.error, 0);
  EXPECT_FALSE(empty.nothing_waiting());
}

TEST(ReceiveDatagram, CutsALongerDatagramToTheBuffer) {
  test::DatagramPair pair;
  const std::vector<std::uint8_t> long_one(40, 0x5a);
  ASSERT_EQ(::send(pair.a, long_one.data(), long_one.size(), 0), 40);
  std::uint8_t buffer[16] = {};
  const ReceiveOutcome cut = receive_datagram(pair.b, buffer);
  EXPECT_EQ(cut.count, 16);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 16), std::vector<std::uint8_t>(16, 0x5a));
  EXPECT_TRUE(receive_datagram(pair.b, buffer).nothing_waiting()) << "the rest of the datagram is gone";
}

TEST(ReceiveDatagram, AFailedReceiveKeepsItsErrno) {
  std::uint8_t buffer[4];
  const ReceiveOutcome closed = receive_datagram(-1, buffer);
  EXPECT_EQ(closed.count, -1);
  EXPECT_EQ(closed.error, EBADF);
  EXPECT_FALSE(closed.nothing_waiting());
}

}  // namespace
}  // namespace dgramlink
