// Sockets made for the Java side, never on descriptor 1 or 2.
#include "core/descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <initializer_list>

namespace dgramlink {
namespace {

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
    EXPECT_EQ(
        in_child_without(
            c.closed,
            [&] {
              const int fd = make_socket(c.family, SOCK_DGRAM, 0);
              for (int low : c.closed) {
                if (is_open(low)) return 1;
              }
              return fd > 2 ? 0 : 1;
            }),
        0)
        << "family " << c.family << ", " << c.closed.size() << " closed";
  }
  // Descriptor 0 is the callers' to judge.
  EXPECT_EQ(in_child_without({0}, [] { return make_socket(AF_UNIX, SOCK_DGRAM, 0) == 0 ? 0 : 1; }), 0);
}

// A move that cannot be made is the socket's failure, and nothing stays open.
TEST(MakeSocket, AMoveThatFailsIsASocketFailure) {
  EXPECT_EQ(
      in_child_without(
          {2},
          [] {
            // No descriptor above 2 may be had: F_DUPFD refuses the move.
            const rlimit three{3, 3};
            if (setrlimit(RLIMIT_NOFILE, &three) != 0) return 3;
            errno = 0;
            const int fd = make_socket(AF_UNIX, SOCK_DGRAM, 0);
            return fd == -1 && errno == EINVAL && !is_open(2) ? 0 : 1;
          }),
      0);
}

}  // namespace
}  // namespace dgramlink
