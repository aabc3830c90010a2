#include "core/descriptors.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace dgramlink {

int make_socket(int family, int type, int protocol) noexcept {
  const int descriptor = ::socket(family, type, protocol);
  if (descriptor != STDOUT_FILENO && descriptor != STDERR_FILENO) return descriptor;
  const int moved = ::fcntl(descriptor, F_DUPFD, STDERR_FILENO + 1);
  const int error = errno;
  ::close(descriptor);
  // The close must not hide why the move failed: the caller reports it as
  // the socket's failure.
  errno = error;
  return moved;
}

int close_descriptor(int descriptor) noexcept { return ::close(descriptor); }

}  // namespace dgramlink
