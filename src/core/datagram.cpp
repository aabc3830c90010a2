/*
 * Thin wrappers over socket calls: the receive copies errno into its outcome at once, while making
 * and closing a socket leave it in errno for the caller.
 */
#include "core/datagram.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace dgramlink {

bool ReceiveOutcome::nothing_waiting() const noexcept { return count < 0 && error == EAGAIN; }

ReceiveOutcome receive_datagram(int descriptor, std::span<std::uint8_t> buffer) noexcept {
  const ssize_t received = ::recvfrom(descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT, nullptr, nullptr);
  if (received < 0) return {-1, errno};
  return {static_cast<long>(received), 0};
}

int make_socket(int family, int type, int protocol) noexcept {
  const int descriptor = ::socket(family, type, protocol);
  // A failed socket() gives -1, which passes this test and returns with errno untouched.
  if (descriptor != STDOUT_FILENO && descriptor != STDERR_FILENO) return descriptor;
  // The duplicate refers to the same open socket, so closing the low number does not end it.
  const int moved = ::fcntl(descriptor, F_DUPFD, STDERR_FILENO + 1);
  const int error = errno;
  ::close(descriptor);
  errno = error;  // a failed move is reported as the socket's failure
  return moved;
}

int close_descriptor(int descriptor) noexcept { return ::close(descriptor); }

}  // namespace dgramlink
