// The UDP listening socket: resolve a host and a port for binding and keep
// the first address on which a datagram socket can be both made and bound.
// No JNI here; the JNI layer turns the outcome into the answer record.
#pragma once

#include <string_view>

#include "core/text_buffer.h"

namespace dgramlink {

// The first failure met while opening the listener; later ones are dropped.
enum class UdpListenFailure {
  none,
  resolve,         // getaddrinfo gave an error code
  open,            // socket() failed for an entry
  bind,            // bind() failed for an entry
  nothing_to_try,  // the resolver succeeded but no entry could be bound, and none failed
};

struct UdpListenOutcome {
  int descriptor = -1;  // the bound socket (0 is a socket too), or -1
  UdpListenFailure failure = UdpListenFailure::none;
  int resolver_error = 0;  // getaddrinfo's code, for a resolve failure
  // The entry whose socket could not be made, for an open failure.
  int family = 0;
  int socktype = 0;
  int protocol = 0;
};

// True when the resolver would read `port` as a number (optional white space,
// an optional sign, then decimal digits only) and that number is above 65535
// or below 0 ("-0" is 0): both would bind the low 16 bits of what the
// resolver makes of them on Linux.
bool is_port_beyond_range(std::string_view port) noexcept;

// A port that is_port_beyond_range refuses is a resolve failure with
// EAI_SERVICE, and the resolver is not asked; a negative zero is asked as "0". Otherwise resolves host and
// port (both texts, an empty host stays an empty text) with AI_PASSIVE,
// AF_UNSPEC, SOCK_DGRAM, and walks the entries in the resolver's order until
// one binds. Every socket whose bind failed is closed, and the
// address list is released before returning.
UdpListenOutcome open_udp_listener(const char* host, const char* port) noexcept;

// The message for the outcome's failure, naming host and port as given;
// nothing is appended when there was no failure. False only if memory ran out.
bool compose_udp_listen_message(
    const UdpListenOutcome& outcome, std::string_view host, std::string_view port, TextBuffer& message) noexcept;

}  // namespace dgramlink
