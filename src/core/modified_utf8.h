// Modified UTF-8, the only text form JNI's NewStringUTF is defined for: no
// zero byte (U+0000 is C0 80), one to three bytes per UTF-16 unit, no
// overlong form but C0 80, no four-byte form; each surrogate is a three-byte
// sequence of its own. The system's own texts (gai_strerror, strerror) come
// in the locale's character set, which need not be UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/text_buffer.h"

namespace dgramlink {

// The length (1 to 3) of the modified UTF-8 sequence that starts at
// text[at], or 0 when the byte there starts none (at must be inside text).
std::size_t modified_utf8_sequence(std::span<const std::uint8_t> text, std::size_t at) noexcept;

// Whether every byte of `text` belongs to a modified UTF-8 sequence.
bool is_modified_utf8(std::span<const std::uint8_t> text) noexcept;

// Appends `text` as modified UTF-8: each sequence as it stands, each byte
// that starts none as '?'. A text of the C or a UTF-8 locale is appended
// unchanged. False (and `out` unchanged) only if memory ran out.
bool append_as_modified_utf8(std::string_view text, TextBuffer& out) noexcept;

}  // namespace dgramlink
