// libFuzzer target: the gpperfmon decoder on any bytes, checked against
// what the format allows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "core/gpperfmon_packet.h"

using namespace dgramlink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The receive buffer never holds more than this.
  if (size > MAX_DATAGRAM) size = MAX_DATAGRAM;
  const gpperfmon::Packet packet = gpperfmon::decode(std::span<const std::uint8_t>(data, size));

  const bool long_enough = size >= gpperfmon::kMinLength;
  if ((packet.verdict == gpperfmon::Verdict::short_packet) == long_enough) std::abort();
  if (long_enough && (packet.verdict == gpperfmon::Verdict::bad_magic) != (packet.magic != gpperfmon::kMagic)) {
    std::abort();
  }
  if (packet.verdict == gpperfmon::Verdict::executor) {
    std::int64_t rowsout;
    std::memcpy(&rowsout, data + 144, sizeof rowsout);
    if (packet.type != gpperfmon::kExecutorType || packet.executor.rowsout != rowsout) std::abort();
  }
  return 0;
}
