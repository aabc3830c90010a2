// The receives: at most one datagram per call, never waiting, decoded, with
// the lines that a failed receive and a refused datagram write, and the
// clock that stamps a decoded executor record. The decoders stay pure; this
// is where their datagrams come from, and the JNI layer only turns what
// comes back into records.
#pragma once

#include <cstdint>
#include <span>

#include "core/gpperfmon_packet.h"
#include "core/ulp_datagram.h"

namespace dgramlink {

struct ReceiveOutcome {
  long count = -1;  // the bytes taken (0 for a datagram of no bytes), or -1
  int error = 0;    // errno of a failed receive; 0 when it succeeded

  // Nothing was waiting: the usual answer of a poll, not worth a line.
  bool nothing_waiting() const noexcept;
};

// Takes at most one datagram into `buffer` without waiting (MSG_DONTWAIT;
// the descriptor's own blocking mode is left alone). A datagram longer than
// the buffer is cut to it. Writes nothing.
ReceiveOutcome receive_datagram(int descriptor, std::span<std::uint8_t> buffer) noexcept;

struct UlpReceipt {
  ReceiveOutcome received;
  ulp::Datagram datagram;  // decoded when something was received; it points into the buffer
};

// receive's receive: at most one datagram, decoded (one of no bytes too: it
// is too short). A receive that failed for another reason than an idle
// socket writes its errno line.
UlpReceipt receive_ulp(int descriptor, std::span<std::uint8_t> buffer) noexcept;

// A ULP datagram that breaks the format: errno becomes EPROTO, and the errno
// line reports it. receive calls it once the record holds what the ULP
// header gave, so that a record that could not take the signature string
// leaves no line (and errno as the JVM left it).
void report_protocol_error() noexcept;

// The wall-clock time a decoded record is stamped with: seconds and
// microseconds since the epoch; 0 and 0 when the clock fails.
struct Stamp {
  std::int64_t sec = 0;
  std::int64_t usec = 0;
};

struct GpperfmonReceipt {
  ReceiveOutcome received;
  gpperfmon::Packet packet;  // decoded when something was received
  Stamp stamp;               // read for an executor record only
};

// receiveGpperfmon's receive: at most one datagram, decoded. A receive that
// failed for another reason than an idle socket, or a datagram of no bytes,
// writes the errno line (with errno 0 for the latter); a packet that fails a
// check writes its refusal line. The clock is read once an executor record
// is decoded.
GpperfmonReceipt receive_gpperfmon(int descriptor, std::span<std::uint8_t> buffer) noexcept;

}  // namespace dgramlink
