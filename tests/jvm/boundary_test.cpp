// The rules every method shares at the boundary.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "jvm/jvm_harness.h"

namespace dgramlink::test {
namespace {

using Boundary = JvmTest;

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
