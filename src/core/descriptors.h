// The descriptors the Java side holds: making a socket for it, and closing.
#pragma once

namespace dgramlink {

// socket(family, type, protocol), never left on descriptor 1 or 2: a socket
// there would carry the diagnostic lines meant for standard output to a
// peer. One handed out there is moved to the lowest free descriptor above 2
// and the low one closed. -1 with errno when socket() or the move failed
// (nothing stays open then); descriptor 0 is returned as it is.
int make_socket(int family, int type, int protocol) noexcept;

// close(descriptor): 0, or -1 with errno set.
int close_descriptor(int descriptor) noexcept;

}  // namespace dgramlink
