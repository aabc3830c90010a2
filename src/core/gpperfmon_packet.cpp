/*
 * Turns the bytes of one datagram into a verdict and, for one packet type, a record. A failed
 * check returns at once, so the fields read up to then stay filled and the later ones keep their
 * zeros; the refused value is thus still there to be printed. The one length check at the top
 * covers the reads below it, as their offsets all end within kMinLength.
 */
#include "core/gpperfmon_packet.h"

namespace dgramlink::gpperfmon {

namespace {

// Byte offsets in the packet; the executor record starts at 8.
constexpr std::size_t kMagicOffset = 0;
constexpr std::size_t kVersionOffset = 4;
constexpr std::size_t kTypeOffset = 6;
constexpr std::size_t kTmidOffset = 8;
constexpr std::size_t kSsidOffset = 12;
constexpr std::size_t kCcntOffset = 16;  // 4 bytes: see ExecutorRecord::ccnt
constexpr std::size_t kSegidOffset = 20;
constexpr std::size_t kNidOffset = 28;
constexpr std::size_t kRowsoutOffset = 144;
// Ties the length check to the furthest field read: 144 + 8 = 152. Moving or widening rowsout
// without raising kMinLength stops the build instead of reading past the datagram.
static_assert(kRowsoutOffset + sizeof(std::int64_t) == kMinLength);

}  // namespace

Packet decode(std::span<const std::uint8_t> bytes) noexcept {
  Packet packet;
  if (bytes.size() < kMinLength) {
    packet.verdict = Verdict::short_packet;
    return packet;
  }
  packet.magic = read_at<std::uint32_t>(bytes, kMagicOffset);
  if (packet.magic != kMagic) {
    packet.verdict = Verdict::bad_magic;
    return packet;
  }
  packet.version = read_at<std::int16_t>(bytes, kVersionOffset);
  if (packet.version != kVersion) {
    packet.verdict = Verdict::bad_version;
    return packet;
  }
  packet.type = read_at<std::int16_t>(bytes, kTypeOffset);
  if (packet.type <= 0 || packet.type > kLastType) {
    packet.verdict = Verdict::bad_type;
    return packet;
  }
  if (packet.type != kExecutorType) {
    packet.verdict = Verdict::other_type;
    return packet;
  }
  packet.verdict = Verdict::executor;
  packet.executor.tmid = read_at<std::int32_t>(bytes, kTmidOffset);
  packet.executor.ssid = read_at<std::int32_t>(bytes, kSsidOffset);
  packet.executor.ccnt = read_at<std::int32_t>(bytes, kCcntOffset);
  packet.executor.segid = read_at<std::int16_t>(bytes, kSegidOffset);
  packet.executor.nid = read_at<std::int16_t>(bytes, kNidOffset);
  packet.executor.rowsout = read_at<std::int64_t>(bytes, kRowsoutOffset);
  return packet;
}

}  // namespace dgramlink::gpperfmon
