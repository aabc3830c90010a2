// The connected UNIX-domain datagram socket that sends to a peer, and the two
// ways of sending on it: raw bytes, and a number as an 8-byte text datagram.
// No JNI here. Each writes its lines (core/texts) at the step they report.
#pragma once

#include <cstddef>

#include "core/socket_path.h"

namespace dgramlink {

// The size of every datagram send_number puts on the wire.
inline constexpr std::size_t kNumberDatagramSize = 8;

// How far opening the client got; each kind has its diagnostic line.
enum class UdsClientFailure {
  none,
  not_writable,  // the path's text is incomplete, or access(W_OK) failed: no socket was made
  create,        // socket() gave -1, or descriptor 0 (closed again)
  connect,       // connect() failed, or the path does not fit sun_path (ENAMETOOLONG)
};

struct UdsClientOutcome {
  int descriptor = -1;   // what the caller returns: the connected descriptor, -1, or socket()'s 0
  int socket_made = -1;  // the socket made (positive), even when it is closed again since
  UdsClientFailure failure = UdsClientFailure::none;
  int error = 0;              // errno of a not_writable or connect failure
  bool close_failed = false;  // closing the socket after a connect failure failed
};

// Makes an AF_UNIX/SOCK_DGRAM socket connected to the peer bound at `path`,
// writing each step's line as it goes: the failure of the path or of
// socket(), or "UNIX: sockfd = <n>" before the connection is tried, then its
// failure and the close's. Nothing is made when the path is not writable; a
// socket that cannot be connected is closed again. Descriptor 0 counts as a
// failure and is closed before it is reported. A path too long for sun_path
// fails at the connection with ENAMETOOLONG.
UdsClientOutcome open_uds_client(const SocketPath& path) noexcept;

// A directory or file name that is not there: its line, and -1.
int refuse_null_names() noexcept;

struct SendOutcome {
  long result = -1;  // what send() gave: the bytes sent, or -1
  int error = 0;     // errno of a failed send
};

// Sends `length` bytes as one datagram on a connected socket. A failure
// writes the "Java_SocketService_send errno: " line.
SendOutcome send_bytes(int descriptor, const void* bytes, std::size_t length) noexcept;

// A send that must not happen (a length the array or a datagram cannot
// hold): nothing is sent, and the send errno line reports `error`.
SendOutcome refuse_send(int error) noexcept;

// Writes "item_for_sending: <decimal text>" and sends the text as one 8-byte
// datagram: the text, a terminating zero when it is shorter than 8, zero
// bytes after it. A text longer than 8 characters would reach the peer as a
// different number: it is not sent, the sendto errno line reports EOVERFLOW
// and the result is -1. Otherwise the result of send(); a failure writes the
// "Java_SocketService_sendto errno: " line.
SendOutcome send_number(int descriptor, long long value) noexcept;

}  // namespace dgramlink
