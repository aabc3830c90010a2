/*
 * Composes two kinds of message: diagnostic lines, gathered in a DiagnosticLine and sent to
 * standard output, and failure messages appended to the caller's TextBuffer. A line only refers to
 * its text pieces until write() sends them, so they must live that long; a TextBuffer copies its
 * pieces. The line writers return nothing, while the append functions return false when memory
 * runs out.
 */
#include "core/texts.h"

#include <initializer_list>

#include "core/decimal_text.h"

namespace dgramlink::texts {

namespace {

// Appends the pieces in order, stopping at the first that does not fit.
bool append_all(TextBuffer& message, std::initializer_list<std::string_view> pieces) noexcept {
  // On failure the pieces before the failing one stay in `message`, since append undoes nothing
  // but its own piece.
  for (std::string_view piece : pieces) {
    if (!message.append(piece)) return false;
  }
  return true;
}

// The decimal text of `value`, kept in `digits`.
std::string_view decimal_text(char (&digits)[kMaxDecimalLength], long long value) noexcept {
  // No terminating zero is written, so the length comes from the end pointer: -17 gives 3. The
  // view is good only as long as the caller's array.
  const char* end = write_decimal(digits, value);
  return {digits, static_cast<std::size_t>(end - digits)};
}

}  // namespace

DiagnosticLine& errno_form(DiagnosticLine& line, int error) noexcept {
  // The line keeps a pointer to strerror's text, so write it before strerror is called again.
  return line.text(kErrnoForm).decimal(error).text(" ").strerror_text(error);
}

DiagnosticLine& bracketed_errno_form(DiagnosticLine& line, int error) noexcept {
  // Error 2 gives "[2] " and then the system's text for it.
  return line.text("[").decimal(error).text("] ").strerror_text(error);
}

// The temporary line lives until the end of this full expression, so write() has to be part of the
// same chain.
void write_line(std::string_view text) noexcept { DiagnosticLine().text(text).write(); }

void write_errno_line(int error) noexcept {
  // A named line, because errno_form takes a non-const reference, which a temporary cannot bind
  // to.
  DiagnosticLine line;
  errno_form(line, error).write();
}

void write_null_names_line() noexcept {
  DiagnosticLine().text(kSocketPrefix).text(". Invalid argument: null directory or file name").write();
}

void write_not_writable_line(int error) noexcept {
  DiagnosticLine line;
  line.text(kSocketPrefix).text(". The requested UNIX domain socket file is not writable: ");
  bracketed_errno_form(line, error).write();
}

void write_create_failure_line() noexcept {
  DiagnosticLine().text(kSocketPrefix).text(" ERROR.UNIX: sockfd <= 0").write();
}

void write_descriptor_line(int descriptor) noexcept {
  DiagnosticLine().text(kDescriptorLine).decimal(descriptor).write();
}

void write_connect_failure_line(std::string_view path, int error) noexcept {
  DiagnosticLine line;
  // The path is not copied, so its length does not matter to the line's storage. With the
  // bracketed form this makes 8 pieces of the 15 a line takes; pieces beyond 15 would be dropped
  // silently.
  line.text(kSocketPrefix).text(". Unable to connect to the server (socket ").text(path).text("): ");
  bracketed_errno_form(line, error).write();
}

void write_close_failure_line() noexcept {
  DiagnosticLine().text(kSocketPrefix).text(" ERROR.UNIX: close(sockfd) = -1").write();
}

void write_send_failure_line(int error) noexcept {
  DiagnosticLine line;
  errno_form(line.text(kSendPrefix), error).write();
}

void write_item_for_sending_line(std::string_view decimal_text) noexcept {
  // The parameter hides the decimal_text function above: the number arrives here already as text.
  DiagnosticLine().text(kItemForSendingLine).text(decimal_text).write();
}

void write_sendto_failure_line(int error) noexcept {
  DiagnosticLine line;
  errno_form(line.text(kSendtoPrefix), error).write();
}

namespace {
// Holds text pieces only, because the line is returned by value: a number's piece points into the
// line's own storage and would still point into the old object if the line were copied. Callers
// add their numbers to the returned line.
DiagnosticLine gpperfmon_error() noexcept {
  DiagnosticLine line;
  line.text(kGpperfmonPrefix).text(kGpperfmonError);
  return line;
}
}  // namespace

void write_short_packet_line(long long count) noexcept {
  gpperfmon_error().text(kShortPacketLine).decimal(count).write();
}

void write_bad_magic_line(std::uint32_t received, std::uint32_t expected) noexcept {
  // Both numbers go in one after the other without prefix or padding: a received 0x1f ends the
  // line with "1f(expected 78ab928d)".
  gpperfmon_error().text(kBadMagicLine).hex(received).text("(expected ").hex(expected).text(")").write();
}

void write_bad_version_line(long long received, long long expected) noexcept {
  gpperfmon_error().text(kBadVersionLine).decimal(received).text("(expected ").decimal(expected).text(")").write();
}

void write_bad_type_line(long long received) noexcept {
  gpperfmon_error().text(kBadTypeLine).decimal(received).write();
}

bool append_unlink_failure(std::string_view path, TextBuffer& message) noexcept {
  return append_all(message, {"Unable to unlink the existing UNIX domain socket file ", path});
}

bool append_create_failure(std::string_view path, TextBuffer& message) noexcept {
  return append_all(message, {"Failed to create a UNIX domain socket file ", path});
}

bool append_bind_failure(std::string_view path, TextBuffer& message) noexcept {
  return append_all(message, {"Failed to bind a UNIX domain socket file ", path});
}

bool append_resolve_failure(
    std::string_view host, std::string_view port, std::string_view resolver_text, TextBuffer& message) noexcept {
  // The bytes are copied unchecked, so resolver_text keeps its character set;
  // append_as_modified_utf8 is what converts one.
  return append_all(message, {"Failed to resolve the provided network address ", host, ":", port, ": ", resolver_text});
}

bool append_open_failure(
    std::string_view host, std::string_view port, int family, int socktype, int protocol,
    TextBuffer& message) noexcept {
  // One array for each number: the three views exist together until append_all has copied them, so
  // a shared array would be overwritten. Family 2, type 2 and protocol 17 end the message with "
  // (family 2, type 2, protocol 17)".
  char family_digits[kMaxDecimalLength];
  char type_digits[kMaxDecimalLength];
  char protocol_digits[kMaxDecimalLength];
  return append_all(
      message, {"Failed to open a listening UDP socket for the provided network address ", host, ":", port, " (family ",
                decimal_text(family_digits, family), ", type ", decimal_text(type_digits, socktype), ", protocol ",
                decimal_text(protocol_digits, protocol), ")"});
}

bool append_listen_bind_failure(std::string_view host, std::string_view port, TextBuffer& message) noexcept {
  return append_all(
      message, {"Failed to bind a listening UDP socket for the provided network address ", host, ":", port});
}

bool append_nothing_to_listen_on(std::string_view host, std::string_view port, TextBuffer& message) noexcept {
  return append_all(message, {"Unable to listen on the requested port or host ", host, ":", port});
}

}  // namespace dgramlink::texts
