// The UNIX-domain server: the bound receiving socket, the message of its
// failure, and the removal of its socket file. No JNI here; the JNI layer
// turns the outcome into the answer record.
#pragma once

#include <string_view>

#include "core/socket_path.h"
#include "core/text_buffer.h"

namespace dgramlink {

// The first failure of a server-socket set-up.
enum class UdsServerFailure { none, unlink, create, bind };

struct UdsServerOutcome {
  int descriptor = -1;  // the socket (open even when its bind failed), or socket()'s result
  int error = 0;        // errno of `failure`; 0 when there was none
  UdsServerFailure failure = UdsServerFailure::none;
  bool bound = false;  // this call bound the socket at the path (even after a failed removal)
};

// Removes a stale file at the path, makes an AF_UNIX/SOCK_DGRAM socket and
// binds it at the path. Only the first failure is kept. A path too long for
// sun_path fails before anything is touched, as a bind failure with
// ENAMETOOLONG and no socket.
UdsServerOutcome open_uds_server(const SocketPath& path) noexcept;

// The message for the outcome's failure: its text followed by the socket
// path; nothing is appended when there was no failure. False only if memory
// ran out.
bool compose_uds_server_message(const UdsServerOutcome& outcome, const SocketPath& path, TextBuffer& message) noexcept;

// Removes the socket file that open_uds_server bound, when its outcome cannot
// reach the caller; a file this call did not bind stays.
void remove_bound_socket_file(const UdsServerOutcome& outcome, const SocketPath& path) noexcept;

// 0 when nothing is at the path (access gives ENOENT or ENOTDIR) or it was
// removed; -1 when removal failed, when access failed for another reason
// (the file may be there), or when the path's text could not be composed.
int remove_socket_file(const SocketPath& path) noexcept;

}  // namespace dgramlink
