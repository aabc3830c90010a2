// UNIX-domain datagram endpoints: the bound receiving socket and the removal
// of its socket file. No JNI here; the JNI layer turns outcomes into records.
#pragma once

#include <string_view>

#include "core/socket_path.h"

namespace dgramlink {

// The first failure of a server-socket set-up; the message the caller shows
// is its text followed by the socket path.
enum class UdsServerFailure { none, unlink, create, bind };

std::string_view uds_server_failure_text(UdsServerFailure failure) noexcept;

struct UdsServerOutcome {
  int answer = -1;  // the descriptor (open even when its bind failed), or socket()'s result
  int error = 0;    // errno of `failure`; 0 when there was none
  UdsServerFailure failure = UdsServerFailure::none;
  bool bound = false;  // this call bound the socket at the path (even after a failed removal)
};

// Removes a stale file at the path, makes an AF_UNIX/SOCK_DGRAM socket and
// binds it at the path. Only the first failure is kept. A path too long for
// sun_path fails before anything is touched, as a bind failure with
// ENAMETOOLONG and no socket.
UdsServerOutcome open_uds_server(const SocketPath& path) noexcept;

// Undoes open_uds_server when its outcome cannot reach the caller: removes the
// socket file this call bound and closes its socket. A file it did not bind
// stays.
void abandon_uds_server(const UdsServerOutcome& outcome, const SocketPath& path) noexcept;

// 0 when nothing is at the path or it was removed, -1 when removal failed or
// the path's text could not be composed.
int remove_socket_file(const SocketPath& path) noexcept;

}  // namespace dgramlink
