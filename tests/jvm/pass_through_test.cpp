// multiply and close, and the rules every method shares at the boundary.
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "jvm/jvm_harness.h"

namespace dgramlink::test {
namespace {

using Boundary = JvmTest;

TEST_F(Boundary, MultiplyWrapsToThirtyTwoBits) {
  struct Case {
    jint a, b, product;
  } cases[] = {
      {1 << 16, 1 << 16, 0}, {INT_MAX, 2, -2}, {-3, 4, -12}, {INT_MIN, -1, INT_MIN}, {0, INT_MIN, 0}, {46341, 46341, -2147479015},
  };
  for (const auto& c : cases) EXPECT_EQ(native::multiply(c.a, c.b), c.product) << c.a << " * " << c.b;
}

TEST_F(Boundary, CloseGivesTheSystemsResultAndWritesNothing) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  jint result = -2;
  EXPECT_EQ(capture_stdout([&] { result = native::close(fd); }), "");
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(descriptor_is_open(fd));
  constexpr int kNeverOpened = 987654;
  EXPECT_EQ(capture_stdout([&] { result = native::close(kNeverOpened); }), "");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(native::close(-1), -1);
}

// errno crosses the boundary in this process's numbering both ways: a value
// set before a call that leaves errno alone is there after it, and a
// failure's errno reaches the caller. (Through the macOS host, the numbers
// chosen differ between the two systems, so a value mirrored in the wrong
// numbering shows.)
TEST_F(Boundary, ErrnoReachesTheCallerInItsOwnNumbering) {
  errno = EPROTO;
  EXPECT_EQ(native::multiply(6, 7), 42);
  EXPECT_EQ(errno, EPROTO) << "a call that fails nothing keeps the caller's errno";

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  errno = 0;
  EXPECT_NE(capture_stdout([&] { native::receive(pipe_fds[0]); }), "");
  EXPECT_EQ(errno, ENOTSOCK) << "the receive's failure";
  errno = EOVERFLOW;
  EXPECT_EQ(native::close(pipe_fds[0]), 0);
  EXPECT_EQ(errno, EOVERFLOW) << "a successful close keeps the caller's errno";
  EXPECT_EQ(native::close(pipe_fds[0]), -1);
  EXPECT_EQ(errno, EBADF);
  ::close(pipe_fds[1]);

  // The library's own errno: a datagram too short for the ULP header is a
  // protocol error, which the receive itself sets after a recvfrom that
  // worked.
  DatagramPair pair;
  const std::uint8_t byte = 1;
  ASSERT_EQ(::send(pair.a, &byte, 1, 0), 1);
  errno = EINTR;
  EXPECT_NE(capture_stdout([&] { native::receive(pair.b); }), "");
  EXPECT_EQ(errno, EPROTO) << "the receive's protocol error";
}

}  // namespace
}  // namespace dgramlink::test
