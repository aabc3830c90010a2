// The one receive both receive paths make, and the sockets made for the
// Java side, on real sockets.
#include "core/datagram.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>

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

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Runs `body` in a child process with the given standard descriptors closed
// (so that the system hands them out again) and gives its exit status.
int in_child_without(std::initializer_list<int> closed, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    for (int fd : closed) ::close(fd);
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A socket handed out at 1 or 2 would take the lines meant for standard
// output to a peer: it is moved above 2 and the low descriptor is free again.
TEST(MakeSocket, NeverStaysOnDescriptorOneOrTwo) {
  struct Case {
    std::initializer_list<int> closed;
    int family;
  };
  for (const Case& c : {Case{{2}, AF_UNIX}, Case{{1, 2}, AF_UNIX}, Case{{1, 2}, AF_INET}}) {
    EXPECT_EQ(in_child_without(c.closed, [&] {
                const int fd = make_socket(c.family, SOCK_DGRAM, 0);
                for (int low : c.closed) {
                  if (is_open(low)) return 1;
                }
                return fd > 2 ? 0 : 1;
              }), 0)
        << "family " << c.family << ", " << c.closed.size() << " closed";
  }
  // Descriptor 0 is the callers' to judge.
  EXPECT_EQ(in_child_without({0}, [] { return make_socket(AF_UNIX, SOCK_DGRAM, 0) == 0 ? 0 : 1; }), 0);
}

// A move that cannot be made is the socket's failure, and nothing stays open.
TEST(MakeSocket, AMoveThatFailsIsASocketFailure) {
  EXPECT_EQ(in_child_without({2}, [] {
              // No descriptor above 2 may be had: F_DUPFD refuses the move.
              const rlimit three{3, 3};
              if (setrlimit(RLIMIT_NOFILE, &three) != 0) return 3;
              errno = 0;
              const int fd = make_socket(AF_UNIX, SOCK_DGRAM, 0);
              return fd == -1 && errno == EINVAL && !is_open(2) ? 0 : 1;
            }), 0);
}

}  // namespace
}  // namespace dgramlink
