#include "core/uds_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/descriptors.h"
#include "core/first_failure.h"
#include "core/texts.h"

namespace dgramlink {

UdsServerOutcome open_uds_server(const SocketPath& path) noexcept {
  UdsServerOutcome outcome;
  sockaddr_un address;
  if (!path.fill(address)) {
    outcome.failure = UdsServerFailure::bind;
    outcome.error = path.complete() ? ENAMETOOLONG : ENOMEM;
    return outcome;
  }

  // Whatever is at the path goes, socket or not: a stale file from an
  // earlier run would make the bind fail.
  if (::access(path.c_str(), F_OK) == 0 && ::unlink(path.c_str()) < 0) {
    if (keep_first(outcome.failure, UdsServerFailure::unlink)) outcome.error = errno;
  }

  // The record's errno is the socket's own when it fails, never a value
  // left by the stale file's test.
  errno = 0;
  const int descriptor = make_socket(AF_UNIX, SOCK_DGRAM, 0);
  outcome.descriptor = descriptor;
  if (descriptor < 0) {
    if (keep_first(outcome.failure, UdsServerFailure::create)) outcome.error = errno;
    return outcome;
  }
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    // The unbound socket stays open: its descriptor belongs to the caller.
    if (keep_first(outcome.failure, UdsServerFailure::bind)) outcome.error = errno;
  } else {
    outcome.bound = true;
  }
  return outcome;
}

bool compose_uds_server_message(const UdsServerOutcome& outcome, const SocketPath& path, TextBuffer& message) noexcept {
  switch (outcome.failure) {
    case UdsServerFailure::unlink:
      return texts::append_unlink_failure(path.view(), message);
    case UdsServerFailure::create:
      return texts::append_create_failure(path.view(), message);
    case UdsServerFailure::bind:
      return texts::append_bind_failure(path.view(), message);
    case UdsServerFailure::none:
      break;
  }
  return true;
}

void remove_bound_socket_file(const UdsServerOutcome& outcome, const SocketPath& path) noexcept {
  if (outcome.bound) ::unlink(path.c_str());
}

int remove_socket_file(const SocketPath& path) noexcept {
  // A text that could not be composed in full names another file, or none.
  if (!path.complete()) return -1;
  // Only "nothing there" is a success; a path that cannot be looked at
  // (EACCES, ELOOP, EIO, ...) may still hold the file.
  if (::access(path.c_str(), F_OK) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
  return ::unlink(path.c_str()) < 0 ? -1 : 0;
}

}  // namespace dgramlink
