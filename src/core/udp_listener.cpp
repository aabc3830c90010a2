#include "core/udp_listener.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/decimal_text.h"

namespace dgramlink {

namespace {

void keep_first(UdpListenOutcome& outcome, UdpListenFailure failure) noexcept {
  if (outcome.failure == UdpListenFailure::none) outcome.failure = failure;
}

bool append_decimal(TextBuffer& text, int value) noexcept {
  char digits[kMaxDecimalLength];
  const char* end = write_decimal(digits, value);
  return text.append({digits, static_cast<std::size_t>(end - digits)});
}

}  // namespace

UdpListenOutcome open_udp_listener(const char* host, const char* port) noexcept {
  UdpListenOutcome outcome;

  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = 0;

  addrinfo* entries = nullptr;
  const int code = ::getaddrinfo(host, port, &hints, &entries);
  if (code != 0) {
    keep_first(outcome, UdpListenFailure::resolve);
    outcome.resolver_code = code;
    entries = nullptr;  // treat the list as empty whatever the resolver left there
  }

  for (const addrinfo* entry = entries; entry != nullptr; entry = entry->ai_next) {
    const int descriptor = ::socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
    if (descriptor < 0) {
      if (outcome.failure == UdpListenFailure::none) {
        outcome.failure = UdpListenFailure::open;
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
    keep_first(outcome, UdpListenFailure::bind);
    ::close(descriptor);
  }

  if (entries != nullptr) ::freeaddrinfo(entries);

  if (outcome.descriptor < 0) keep_first(outcome, UdpListenFailure::nothing_to_try);
  return outcome;
}

bool compose_udp_listen_message(const UdpListenOutcome& outcome, std::string_view host,
                                std::string_view port, TextBuffer& message) noexcept {
  bool ok = true;
  auto address = [&] {
    ok = ok && message.append(host);
    ok = ok && message.append(":");
    ok = ok && message.append(port);
  };
  switch (outcome.failure) {
    case UdpListenFailure::none:
      return true;
    case UdpListenFailure::resolve:
      ok = message.append("Failed to resolve the provided network address ");
      address();
      ok = ok && message.append(": ");
      ok = ok && message.append(::gai_strerror(outcome.resolver_code));
      return ok;
    case UdpListenFailure::open:
      ok = message.append("Failed to open a listening UDP socket for the provided network address ");
      address();
      ok = ok && message.append(" (family ");
      ok = ok && append_decimal(message, outcome.family);
      ok = ok && message.append(", type ");
      ok = ok && append_decimal(message, outcome.socktype);
      ok = ok && message.append(", protocol ");
      ok = ok && append_decimal(message, outcome.protocol);
      ok = ok && message.append(")");
      return ok;
    case UdpListenFailure::bind:
      ok = message.append("Failed to bind a listening UDP socket for the provided network address ");
      address();
      return ok;
    case UdpListenFailure::nothing_to_try:
      ok = message.append("Unable to listen on the requested port or host ");
      address();
      return ok;
  }
  return ok;
}

}  // namespace dgramlink
