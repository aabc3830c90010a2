#include "core/udp_listener.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/descriptors.h"
#include "core/first_failure.h"
#include "core/texts.h"

namespace dgramlink {

namespace {

// A port text as the resolver reads it when it is a number.
struct NumericPort {
  bool numeric = false;     // blanks, one sign, then decimal digits to the end
  bool negative = false;    // the sign was '-'
  unsigned long value = 0;  // the digits' value, held at 65536 once above 65535
};

NumericPort read_numeric_port(std::string_view port) noexcept {
  // The resolver reads a service as a number the way strtoul does: blanks
  // first (the C locale's white space), an optional sign, then digits to the
  // end. strtoul negates the number after a minus sign modulo 2^64, and
  // Linux's resolver then keeps the low 16 bits of what it got.
  NumericPort read;
  std::size_t at = 0;
  while (at < port.size() && (port[at] == ' ' || (port[at] >= '\t' && port[at] <= '\r'))) ++at;
  if (at < port.size() && (port[at] == '+' || port[at] == '-')) read.negative = port[at++] == '-';
  if (at == port.size()) return read;
  for (; at < port.size(); ++at) {
    const char c = port[at];
    if (c < '0' || c > '9') return read;
    if (read.value <= 65535) read.value = read.value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (read.value > 65535) read.value = 65536;
  read.numeric = true;
  return read;
}

bool beyond_range(const NumericPort& read) noexcept {
  return read.numeric && (read.value > 65535 || (read.negative && read.value != 0));
}

}  // namespace

bool is_port_beyond_range(std::string_view port) noexcept { return beyond_range(read_numeric_port(port)); }

UdpListenOutcome open_udp_listener(const char* host, const char* port) noexcept {
  UdpListenOutcome outcome;
  const NumericPort read = read_numeric_port(port);
  if (beyond_range(read)) {
    // What macOS's resolver answers for such a service, and glibc's for
    // "-1", on every build, so that no socket is bound to a port other than
    // the one asked for.
    outcome.failure = UdpListenFailure::resolve;
    outcome.resolver_error = EAI_SERVICE;
    return outcome;
  }

  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = 0;

  addrinfo* entries = nullptr;
  // "-0" is port 0 on every system, as glibc reads it.
  const bool negative_zero = read.numeric && read.negative;  // beyond_range let only -0 through
  const int code = ::getaddrinfo(host, negative_zero ? "0" : port, &hints, &entries);
  if (code != 0) {
    if (keep_first(outcome.failure, UdpListenFailure::resolve)) outcome.resolver_error = code;
    entries = nullptr;  // treat the list as empty whatever the resolver left there
  }

  for (const addrinfo* entry = entries; entry != nullptr; entry = entry->ai_next) {
    const int descriptor = make_socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
    if (descriptor < 0) {
      if (keep_first(outcome.failure, UdpListenFailure::open)) {
        outcome.family = entry->ai_family;
        outcome.socktype = entry->ai_socktype;
        outcome.protocol = entry->ai_protocol;
      }
      continue;
    }
    if (::bind(descriptor, entry->ai_addr, entry->ai_addrlen) == 0) {
      outcome.descriptor = descriptor;
      break;
    }
    keep_first(outcome.failure, UdpListenFailure::bind);
    ::close(descriptor);
  }

  if (entries != nullptr) ::freeaddrinfo(entries);

  if (outcome.descriptor < 0) keep_first(outcome.failure, UdpListenFailure::nothing_to_try);
  return outcome;
}

bool compose_udp_listen_message(
    const UdpListenOutcome& outcome, std::string_view host, std::string_view port, TextBuffer& message) noexcept {
  switch (outcome.failure) {
    case UdpListenFailure::resolve:
      return texts::append_resolve_failure(host, port, ::gai_strerror(outcome.resolver_error), message);
    case UdpListenFailure::open:
      return texts::append_open_failure(host, port, outcome.family, outcome.socktype, outcome.protocol, message);
    case UdpListenFailure::bind:
      return texts::append_listen_bind_failure(host, port, message);
    case UdpListenFailure::nothing_to_try:
      return texts::append_nothing_to_listen_on(host, port, message);
    case UdpListenFailure::none:
      break;
  }
  return true;
}

}  // namespace dgramlink
