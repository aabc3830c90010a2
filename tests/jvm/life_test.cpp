// The whole life of an agent's UNIX-domain endpoints, as the agent lives it:
// bind, connect a sender to it, send both kinds of datagram, receive and
// decode them, close and remove the socket file.
#include <unistd.h>

#include <cerrno>

#include "jvm/jvm_harness.h"
#include "support/ulp_datagrams.h"

namespace dgramlink::test {
namespace {

using Life = JvmTest;

TEST_F(Life, BindConnectSendReceiveCloseUnlink) {
  TempDir dir;
  jstring directory = jstr(dir.path());
  jstring file = jstr("agent.sock");

  jobject answer = native::serverSocketUds(directory, file, 0);
  ASSERT_NE(answer, nullptr);
  const jint server = int_field(answer, "systemCallAnswer");
  ASSERT_GE(server, 0);
  ASSERT_EQ(string_field(answer, "systemLibraryMsg"), "");

  jint client = -1;
  const std::string connected = capture_stdout([&] { client = native::socket(directory, file); });
  ASSERT_GT(client, 0);
  EXPECT_EQ(connected, "UNIX: sockfd = " + std::to_string(client) + "\n");

  // A packet of two datagrams, sent as the agent's peer would.
  const auto first = ulp_first_datagram(72 + 30, "life", 2, 3, 7, 50);
  const auto second = ulp_datagram(64 + 20, "life", 2, 2);
  for (const auto* datagram : {&first, &second}) {
    EXPECT_EQ(native::send(client, jbytes(*datagram), static_cast<jint>(datagram->size())),
              static_cast<jint>(datagram->size()));
  }
  std::string sent_number = capture_stdout([&] { EXPECT_EQ(native::sendto(client, 4242), 8); });
  EXPECT_EQ(sent_number, "item_for_sending: 4242\n");

  jobject packet = native::receive(server);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(int_field(packet, "ReceiveResult"), 102);
  EXPECT_EQ(string_field(packet, "ULPHeaderSig"), "life");
  EXPECT_EQ(int_field(packet, "ULPHeaderCnt"), 2);
  EXPECT_EQ(int_field(packet, "ULPHeaderSeq"), 1);
  EXPECT_EQ(int_field(packet, "PacketHeaderVersion"), 3);
  EXPECT_EQ(int_field(packet, "PacketHeaderType"), 7);
  EXPECT_EQ(int_field(packet, "PacketHeaderLength"), 50);
  EXPECT_EQ(bytes_field(packet, "ReceivingDataBuffer"), slice(first, 72, 30));

  packet = native::receive(server);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(int_field(packet, "ReceiveResult"), 84);
  EXPECT_EQ(int_field(packet, "ULPHeaderSeq"), 2);
  EXPECT_EQ(bytes_field(packet, "ReceivingDataBuffer"), slice(second, 64, 20));

  // The number datagram is no ULP datagram: it arrives, and is refused as one.
  std::string refused = capture_stdout([&] { packet = native::receive(server); });
  EXPECT_EQ(refused, errno_line(EPROTO));
  EXPECT_EQ(int_field(packet, "ReceiveResult"), -1);
  EXPECT_EQ(int_field(packet, "errno"), target_errno(EPROTO));

  packet = native::receive(server);
  EXPECT_EQ(int_field(packet, "ReceiveResult"), -1) << "nothing more was sent";

  EXPECT_EQ(native::close(client), 0);
  EXPECT_EQ(native::close(server), 0);
  EXPECT_TRUE(socket_file_exists(dir.file("agent.sock"))) << "closing leaves the file";
  EXPECT_EQ(native::unlink(directory, file), 0);
  EXPECT_FALSE(socket_file_exists(dir.file("agent.sock")));
}

}  // namespace
}  // namespace dgramlink::test
