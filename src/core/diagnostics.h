// Diagnostic lines on standard output: the one writer (core/texts holds
// every line's text and form).
//
// A line is gathered as pieces (texts and numbers) and written with one
// writev on descriptor 1, newline included, so the lines of concurrent calls
// never mix inside a line (up to a pipe's atomic size) and nothing is left in
// a buffer. A line is never cut: once its first byte is out, the rest
// follows, waiting for a full non-blocking descriptor as a blocking one
// would; a line that such a descriptor cannot take at all is dropped whole.
// Numbers are
// formatted into the line's own storage (decimal_text.h, std::to_chars for
// hexadecimal): no stream state exists that one call could leave behind for
// another.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dgramlink {

class DiagnosticLine {
 public:
  DiagnosticLine& text(std::string_view piece) noexcept;
  DiagnosticLine& decimal(long long value) noexcept;
  DiagnosticLine& hex(std::uint32_t value) noexcept;  // lower case, no prefix
  DiagnosticLine& strerror_text(int error) noexcept;

  // Writes the line and its newline, whole or not at all unless the
  // descriptor fails part way (EPIPE, EIO, ...); errno is left as it was.
  void write() noexcept;

 private:
  DiagnosticLine& number_piece(const char* begin, const char* end) noexcept;

  static constexpr int kMaxPieces = 15;  // the newline takes one more slot
  iovec pieces_[kMaxPieces + 1];
  int count_ = 0;
  char numbers_[128];
  std::size_t numbers_used_ = 0;
};

}  // namespace dgramlink
