#include "core/uds_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/decimal_text.h"
#include "core/diagnostics.h"

namespace dgramlink {

namespace {

void write_not_writable_line(int error) noexcept {
  DiagnosticLine()
      .text("Java_SocketService_socket. The requested UNIX domain socket file is not writable: [")
      .decimal(error)
      .text("] ")
      .strerror_text(error)
      .write();
}

void write_connect_failure_line(const SocketPath& path, int error) noexcept {
  DiagnosticLine()
      .text("Java_SocketService_socket. Unable to connect to the server (socket ")
      .text(path.view())
      .text("): [")
      .decimal(error)
      .text("] ")
      .strerror_text(error)
      .write();
}

}  // namespace

UdsClientOutcome open_uds_client(const SocketPath& path) noexcept {
  UdsClientOutcome outcome;
  // A path whose text could not be composed in full must not reach the
  // system as the part that was composed.
  if (!path.complete()) {
    outcome.failure = UdsClientFailure::not_writable;
    outcome.error = ENOMEM;
    return outcome;
  }
  // Also fails when nothing is at the path: no socket is made then.
  if (::access(path.c_str(), W_OK) < 0) {
    outcome.failure = UdsClientFailure::not_writable;
    outcome.error = errno;
    return outcome;
  }

  const int descriptor = make_socket(AF_UNIX, SOCK_DGRAM, 0);
  if (descriptor <= 0) {
    outcome.failure = UdsClientFailure::create;
    outcome.answer = descriptor;
    // Descriptor 0 is reported as a failure; it must not stay open behind
    // the caller's back.
    if (descriptor == 0) ::close(descriptor);
    return outcome;
  }
  outcome.descriptor = descriptor;

  sockaddr_un address;
  if (!path.fill(address)) {
    outcome.error = ENAMETOOLONG;  // sun_path cannot hold it; a cut path would be another peer
  } else if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    outcome.error = errno;
  } else {
    outcome.answer = descriptor;
    return outcome;
  }
  outcome.failure = UdsClientFailure::connect;
  outcome.close_failed = ::close(descriptor) == -1;
  return outcome;
}

void write_uds_client_lines(const UdsClientOutcome& outcome, const SocketPath& path) noexcept {
  switch (outcome.failure) {
    case UdsClientFailure::not_writable:
      write_not_writable_line(outcome.error);
      return;
    case UdsClientFailure::create:
      DiagnosticLine().text("Java_SocketService_socket ERROR.UNIX: sockfd <= 0").write();
      return;
    case UdsClientFailure::none:
    case UdsClientFailure::connect:
      break;
  }
  DiagnosticLine().text("UNIX: sockfd = ").decimal(outcome.descriptor).write();
  if (outcome.failure != UdsClientFailure::connect) return;
  write_connect_failure_line(path, outcome.error);
  if (outcome.close_failed) {
    DiagnosticLine().text("Java_SocketService_socket ERROR.UNIX: close(sockfd) = -1").write();
  }
}

long send_bytes(int descriptor, const void* bytes, std::size_t length) noexcept {
  const ssize_t sent = ::send(descriptor, bytes, length, 0);
  if (sent < 0) write_errno_line("Java_SocketService_send ", errno);
  return sent;
}

long send_number(int descriptor, long long value) noexcept {
  char text[kMaxDecimalLength];
  const char* end = write_decimal(text, value);
  const auto length = static_cast<std::size_t>(end - text);
  DiagnosticLine().text("item_for_sending: ").text(std::string_view(text, length)).write();

  if (length > kNumberDatagramSize) {
    write_errno_line("Java_SocketService_sendto ", EOVERFLOW);
    return -1;
  }
  // Zero after the text: its terminating zero when it is shorter than 8
  // characters, then filler that carries nothing from this stack.
  char datagram[kNumberDatagramSize] = {};
  std::memcpy(datagram, text, length);
  const ssize_t sent = ::send(descriptor, datagram, sizeof datagram, 0);
  if (sent < 0) write_errno_line("Java_SocketService_sendto ", errno);
  return sent;
}

}  // namespace dgramlink
