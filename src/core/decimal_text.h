// Decimal text of an integer, made without the C++ runtime library.
//
// std::to_chars would do the same, but the libc++ of older Apple toolchains
// (LLVM 14 and before, as in Xcode 14) keeps its decimal path in the compiled
// library (std::__1::__itoa::__u64toa), and the macOS library links no
// libc++. This needs nothing beyond the language itself.
#pragma once

#include <cstddef>

namespace dgramlink {

// The longest text: "-9223372036854775808".
inline constexpr std::size_t kMaxDecimalLength = 20;

// Writes the decimal text of value at out (room for kMaxDecimalLength
// characters; no terminating zero) and returns the end of the text.
char* write_decimal(char* out, long long value) noexcept;

}  // namespace dgramlink
