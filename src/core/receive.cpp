/*
 * Takes one datagram off a socket, hands the bytes received to a decoder, and writes a diagnostic
 * line when the receive fails or a gpperfmon packet is refused. Both receive paths go through
 * receive_datagram and return before decoding when it fails, so the receipt then holds its default
 * datagram or packet. They part at zero bytes: receive_ulp decodes them, while receive_gpperfmon
 * reports them and decodes nothing.
 */
#include "core/receive.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <ctime>

#include "core/texts.h"

namespace dgramlink {

namespace {

Stamp read_wall_clock() noexcept {
  timespec now{};  // zeroed first: a clock that fails leaves 0 and 0
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Whole microseconds, the remainder cut off: 1,999 nanoseconds give 1.
  return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::int64_t>(now.tv_nsec / 1000)};
}

void write_refusal_line(const gpperfmon::Packet& packet, long count) noexcept {
  using gpperfmon::Verdict;
  switch (packet.verdict) {
    case Verdict::short_packet:
      texts::write_short_packet_line(count);
      return;
    case Verdict::bad_magic:
      texts::write_bad_magic_line(packet.magic, gpperfmon::kMagic);
      return;
    case Verdict::bad_version:
      texts::write_bad_version_line(packet.version, gpperfmon::kVersion);
      return;
    case Verdict::bad_type:
      texts::write_bad_type_line(packet.type);
      return;
    case Verdict::other_type:
    case Verdict::executor:
      return;
  }
}

}  // namespace

bool ReceiveOutcome::nothing_waiting() const noexcept { return count < 0 && error == EAGAIN; }

ReceiveOutcome receive_datagram(int descriptor, std::span<std::uint8_t> buffer) noexcept {
  const ssize_t received = ::recvfrom(descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT, nullptr, nullptr);
  if (received < 0) return {-1, errno};
  return {static_cast<long>(received), 0};
}

UlpReceipt receive_ulp(int descriptor, std::span<std::uint8_t> buffer) noexcept {
  UlpReceipt receipt;
  receipt.received = receive_datagram(descriptor, buffer);
  const long count = receipt.received.count;
  if (count < 0) {
    if (!receipt.received.nothing_waiting()) texts::write_errno_line(receipt.received.error);
    return receipt;
  }
  // Only the first `count` bytes are decoded; the buffer may hold older bytes after them.
  receipt.datagram = ulp::decode(buffer.first(static_cast<std::size_t>(count)));
  return receipt;
}

void report_protocol_error() noexcept {
  // The thread's errno after the call tells the protocol error too, as the
  // errno field and the line do.
  errno = EPROTO;
  // EPROTO survives this call because DiagnosticLine::write puts back the errno it found.
  texts::write_errno_line(EPROTO);
}

GpperfmonReceipt receive_gpperfmon(int descriptor, std::span<std::uint8_t> buffer) noexcept {
  GpperfmonReceipt receipt;
  receipt.received = receive_datagram(descriptor, buffer);
  const long count = receipt.received.count;
  // A datagram of no bytes is reported like a failed receive, with errno 0.
  if (count <= 0) {
    // A count of 0 is not negative, so nothing_waiting() is false and the line is written with
    // error 0.
    if (!receipt.received.nothing_waiting()) texts::write_errno_line(receipt.received.error);
    // The packet's verdict is still its default, short_packet, so look at received.count before
    // the verdict.
    return receipt;
  }
  receipt.packet = gpperfmon::decode(buffer.first(static_cast<std::size_t>(count)));
  write_refusal_line(receipt.packet, count);
  if (receipt.packet.verdict == gpperfmon::Verdict::executor) receipt.stamp = read_wall_clock();
  return receipt;
}

}  // namespace dgramlink
