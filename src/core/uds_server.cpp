#include "core/uds_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/datagram.h"

namespace dgramlink {

namespace {

std::string_view failure_text(UdsServerFailure failure) noexcept {
  switch (failure) {
    case UdsServerFailure::unlink:
      return "Unable to unlink the existing UNIX domain socket file ";
    case UdsServerFailure::create:
      return "Failed to create a UNIX domain socket file ";
    case UdsServerFailure::bind:
      return "Failed to bind a UNIX domain socket file ";
    case UdsServerFailure::none:
      break;
  }
  return {};
}

void keep_first(UdsServerOutcome& outcome, UdsServerFailure failure, int error) noexcept {
  if (outcome.failure != UdsServerFailure::none) return;
  outcome.failure = failure;
  outcome.error = error;
}

}  // namespace

UdsServerOutcome open_uds_server(const SocketPath& path) noexcept {
  UdsServerOutcome outcome;
  sockaddr_un address;
  if (!path.fill(address)) {
    keep_first(outcome, UdsServerFailure::bind, path.complete() ? ENAMETOOLONG : ENOMEM);
    return outcome;
  }

  // Whatever is at the path goes, socket or not: a stale file from an
  // earlier run would make the bind fail.
  if (::access(path.c_str(), F_OK) == 0 && ::unlink(path.c_str()) < 0) {
    keep_first(outcome, UdsServerFailure::unlink, errno);
  }

  errno = 0;
  const int descriptor = make_socket(AF_UNIX, SOCK_DGRAM, 0);
  outcome.answer = descriptor;
  if (descriptor < 0) {
    keep_first(outcome, UdsServerFailure::create, errno);
    return outcome;
  }
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    // The unbound socket stays open: its descriptor belongs to the caller.
    keep_first(outcome, UdsServerFailure::bind, errno);
  } else {
    outcome.bound = true;
  }
  return outcome;
}

bool compose_uds_server_message(const UdsServerOutcome& outcome, const SocketPath& path,
                                TextBuffer& message) noexcept {
  if (outcome.failure == UdsServerFailure::none) return true;
  return message.append(failure_text(outcome.failure)) && message.append(path.view());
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
