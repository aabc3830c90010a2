#include "core/modified_utf8.h"

namespace dgramlink {
namespace {

constexpr bool is_continuation(std::uint8_t byte) noexcept { return (byte & 0xC0) == 0x80; }

std::span<const std::uint8_t> bytes_of(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::size_t modified_utf8_sequence(std::span<const std::uint8_t> text, std::size_t at) noexcept {
  const std::size_t left = text.size() - at;
  const std::uint8_t lead = text[at];
  if (lead == 0) return 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    // Two bytes: U+0080..U+07FF, and U+0000 as C0 80; C0 xx and C1 xx are
    // otherwise overlong.
    if (left < 2 || !is_continuation(text[at + 1])) return 0;
    if (lead == 0xC1 || (lead == 0xC0 && text[at + 1] != 0x80)) return 0;
    return 2;
  }
  if ((lead & 0xF0) == 0xE0) {
    // Three bytes: U+0800..U+FFFF, surrogates included; E0 80..9F is overlong.
    if (left < 3 || !is_continuation(text[at + 1]) || !is_continuation(text[at + 2])) return 0;
    if (lead == 0xE0 && text[at + 1] < 0xA0) return 0;
    return 3;
  }
  // A continuation byte with no lead, or a four-byte (or longer) form.
  return 0;
}

bool is_modified_utf8(std::span<const std::uint8_t> text) noexcept {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = modified_utf8_sequence(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

bool append_as_modified_utf8(std::string_view text, TextBuffer& out) noexcept {
  if (is_modified_utf8(bytes_of(text))) return out.append(text);
  // Built apart and appended whole, so that `out` stays unchanged when memory runs out.
  TextBuffer valid;
  const auto bytes = bytes_of(text);
  std::size_t start = 0;  // the first byte of the valid run not yet appended
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = modified_utf8_sequence(bytes, at);
    if (length != 0) {
      at += length;
      continue;
    }
    if (!valid.append({text.data() + start, at - start}) || !valid.append("?")) return false;
    start = ++at;
  }
  return valid.append({text.data() + start, text.size() - start}) && out.append(valid.view());
}

}  // namespace dgramlink
