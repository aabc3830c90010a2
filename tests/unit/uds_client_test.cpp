#include "core/uds_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "support/test_support.h"

namespace dgramlink {
namespace {

using test::capture_stdout;

TEST(UdsClient, DescriptorZeroIsClosedBeforeItIsReportedAsAFailure) {
  test::TempDir dir;
  test::UnixDatagram peer(dir.file("peer"));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With descriptor 0 free, the system hands it to the new socket.
    dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::close(STDIN_FILENO);
    const SocketPath path(dir.path(), "peer");
    const int result = open_uds_client(path).descriptor;
    const bool zero_closed = fcntl(0, F_GETFD) == -1 && errno == EBADF;
    _exit(result != 0 ? 1 : zero_closed ? 0 : 2);
  }
  ::close(out[1]);
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the result was not 0; 2: descriptor 0 was left open";
  EXPECT_EQ(output, "Java_SocketService_socket ERROR.UNIX: sockfd <= 0\n");
}

// The outcome of each step, and its lines in the order of the steps: the
// descriptor's line comes before the connection is tried.
TEST(UdsClient, OutcomeAndLinesOfEachStep) {
  test::TempDir dir;
  test::UnixDatagram peer(dir.file("peer"));
  { test::UnixDatagram gone(dir.file("stale")); }  // the file stays, nobody receives

  UdsClientOutcome missing;
  EXPECT_EQ(
      capture_stdout([&] { missing = open_uds_client(SocketPath(dir.path(), "nobody")); }),
      "Java_SocketService_socket. The requested UNIX domain socket file is not writable: [2] No such file or "
      "directory\n");
  EXPECT_EQ(missing.descriptor, -1);
  EXPECT_EQ(missing.socket_made, -1) << "no socket is made for a path that is not writable";
  EXPECT_EQ(missing.failure, UdsClientFailure::not_writable);
  EXPECT_EQ(missing.error, ENOENT);

  UdsClientOutcome refused;
  const std::string refused_lines = capture_stdout([&] { refused = open_uds_client(SocketPath(dir.path(), "stale")); });
  EXPECT_EQ(refused.descriptor, -1);
  EXPECT_GT(refused.socket_made, 0);
  EXPECT_FALSE(test::descriptor_is_open(refused.socket_made)) << "the unconnected socket is closed again";
  EXPECT_EQ(refused.failure, UdsClientFailure::connect);
  EXPECT_EQ(refused.error, ECONNREFUSED);
  EXPECT_FALSE(refused.close_failed);
  EXPECT_EQ(
      refused_lines, "UNIX: sockfd = " + std::to_string(refused.socket_made) +
                         "\nJava_SocketService_socket. Unable to connect to the server (socket " + dir.path() +
                         "/stale): [111] Connection refused\n");

  UdsClientOutcome connected;
  const std::string connected_lines =
      capture_stdout([&] { connected = open_uds_client(SocketPath(dir.path(), "peer")); });
  ASSERT_GT(connected.descriptor, 0);
  EXPECT_EQ(connected_lines, "UNIX: sockfd = " + std::to_string(connected.descriptor) + "\n");
  EXPECT_EQ(connected.socket_made, connected.descriptor);
  EXPECT_EQ(connected.failure, UdsClientFailure::none);
  EXPECT_EQ(::send(connected.descriptor, "x", 1, 0), 1);
  ::close(connected.descriptor);
}

// Every length of text around the 8-byte limit, and the extremes.
TEST(SendNumber, TextUpToEightCharactersGoesOutWithZeroFiller) {
  // The limit counts characters, sign included: 99999999 has eight and fills the datagram with no
  // zero after it, while -10000000 has nine and is refused. The wire strings are built with an
  // explicit length of 8, because otherwise the first zero byte would end them.
  struct Case {
    long long value;
    std::string wire;  // empty: refused
  } cases[] = {
      {0, std::string("0\0\0\0\0\0\0\0", 8)},
      {7, std::string("7\0\0\0\0\0\0\0", 8)},
      {-7, std::string("-7\0\0\0\0\0\0", 8)},
      {999999, std::string("999999\0\0", 8)},
      {9999999, std::string("9999999\0", 8)},
      {-999999, std::string("-999999\0", 8)},
      {10000000, "10000000"},
      {-9999999, "-9999999"},
      {99999999, "99999999"},
      {100000000, ""},
      {-10000000, ""},
      {LLONG_MAX, ""},
      {LLONG_MIN, ""},
  };
  test::DatagramPair pair;
  for (const auto& c : cases) {
    const std::string text = std::to_string(c.value);
    long result = 0;
    const std::string output = capture_stdout([&] { result = send_number(pair.a, c.value).result; });
    // Larger than the 8 bytes expected, so a datagram that is too long shows in the count instead
    // of being cut to fit.
    char got[16];
    // Without MSG_DONTWAIT a refused number, for which no datagram comes, would block the test.
    const ssize_t n = recv(pair.b, got, sizeof got, MSG_DONTWAIT);
    if (c.wire.empty()) {
      EXPECT_EQ(result, -1) << text;
      EXPECT_EQ(
          output, "item_for_sending: " + text +
                      "\nJava_SocketService_sendto errno: 75 Value too large for defined data type\n");
      EXPECT_EQ(n, -1) << text << ": nothing may be sent";
    } else {
      // The result is the size of the datagram and not of the text, so sending 7 gives 8 as well.
      EXPECT_EQ(result, 8) << text;
      EXPECT_EQ(output, "item_for_sending: " + text + "\n");
      ASSERT_EQ(n, 8) << text;
      EXPECT_EQ(std::string(got, 8), c.wire) << text;
    }
  }
}

}  // namespace
}  // namespace dgramlink
