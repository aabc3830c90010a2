// The connected UNIX-domain datagram socket that sends to a peer, and the two
// ways of sending on it: raw bytes, and a number as an 8-byte text datagram.
// No JNI here; the functions write their own diagnostic lines.
#pragma once

#include <cstddef>

#include "core/datagram.h"
#include "core/socket_path.h"

namespace dgramlink {

// The size of every datagram send_number puts on the wire.
inline constexpr std::size_t kNumberDatagramSize = 8;

// Makes an AF_UNIX/SOCK_DGRAM socket connected to the peer bound at `path`.
// Returns its descriptor; -1 when the path is not writable (nothing is made
// then) or the connection fails (the socket is closed again); the non-positive
// result of socket() when that fails. Descriptor 0 counts as a failure and is
// closed before 0 is returned. A path too long for sun_path fails at the
// connection with ENAMETOOLONG.
int open_uds_client(const SocketPath& path) noexcept;

// Sends `length` bytes as one datagram on a connected socket; the result of
// send(). A failure writes the "Java_SocketService_send errno: " line.
long send_bytes(int descriptor, const void* bytes, std::size_t length) noexcept;

// Writes "item_for_sending: <decimal text>" and sends the text as one 8-byte
// datagram: the text, a terminating zero when it is shorter than 8, zero
// bytes after it. A text longer than 8 characters would reach the peer as a
// different number: it is not sent, the sendto errno line reports EOVERFLOW
// and the result is -1. Otherwise the result of send(); a failure writes the
// "Java_SocketService_sendto errno: " line.
long send_number(int descriptor, long long value) noexcept;

}  // namespace dgramlink
