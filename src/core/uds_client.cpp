#include "core/uds_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/decimal_text.h"
#include "core/descriptors.h"
#include "core/texts.h"

namespace dgramlink {

UdsClientOutcome open_uds_client(const SocketPath& path) noexcept {
  UdsClientOutcome outcome;
  // A path whose text could not be composed in full must not reach the
  // system as the part that was composed.
  if (!path.complete()) {
    outcome.failure = UdsClientFailure::not_writable;
    outcome.error = ENOMEM;
    texts::write_not_writable_line(outcome.error);
    return outcome;
  }
  // Also fails when nothing is at the path: no socket is made then.
  if (::access(path.c_str(), W_OK) < 0) {
    outcome.failure = UdsClientFailure::not_writable;
    outcome.error = errno;
    texts::write_not_writable_line(outcome.error);
    return outcome;
  }

  const int descriptor = make_socket(AF_UNIX, SOCK_DGRAM, 0);
  if (descriptor <= 0) {
    outcome.failure = UdsClientFailure::create;
    outcome.descriptor = descriptor;
    // Descriptor 0 is reported as a failure; it must not stay open behind
    // the caller's back.
    if (descriptor == 0) ::close(descriptor);
    texts::write_create_failure_line();
    return outcome;
  }
  outcome.socket_made = descriptor;
  texts::write_descriptor_line(descriptor);

  sockaddr_un address;
  if (!path.fill(address)) {
    outcome.error = ENAMETOOLONG;  // sun_path cannot hold it; a cut path would be another peer
  } else if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    outcome.error = errno;
  } else {
    outcome.descriptor = descriptor;
    return outcome;
  }
  outcome.failure = UdsClientFailure::connect;
  texts::write_connect_failure_line(path.view(), outcome.error);
  outcome.close_failed = ::close(descriptor) == -1;
  if (outcome.close_failed) texts::write_close_failure_line();
  return outcome;
}

int refuse_null_names() noexcept {
  texts::write_null_names_line();
  return -1;
}

SendOutcome send_bytes(int descriptor, const void* bytes, std::size_t length) noexcept {
  const ssize_t sent = ::send(descriptor, bytes, length, 0);
  if (sent >= 0) return {static_cast<long>(sent), 0};
  const SendOutcome failed{-1, errno};
  texts::write_send_failure_line(failed.error);
  return failed;
}

SendOutcome refuse_send(int error) noexcept {
  texts::write_send_failure_line(error);
  return {-1, error};
}

SendOutcome send_number(int descriptor, long long value) noexcept {
  char text[kMaxDecimalLength];
  const char* end = write_decimal(text, value);
  const auto length = static_cast<std::size_t>(end - text);
  texts::write_item_for_sending_line(std::string_view(text, length));

  if (length > kNumberDatagramSize) {
    texts::write_sendto_failure_line(EOVERFLOW);
    return {-1, EOVERFLOW};
  }
  // Zero after the text: its terminating zero when it is shorter than 8
  // characters, then filler that carries nothing from this stack.
  char datagram[kNumberDatagramSize] = {};
  std::memcpy(datagram, text, length);
  const ssize_t sent = ::send(descriptor, datagram, sizeof datagram, 0);
  if (sent >= 0) return {static_cast<long>(sent), 0};
  const SendOutcome failed{-1, errno};
  texts::write_sendto_failure_line(failed.error);
  return failed;
}

}  // namespace dgramlink
