#include "core/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/decimal_text.h"

namespace dgramlink {

DiagnosticLine& DiagnosticLine::text(std::string_view piece) noexcept {
  if (count_ < kMaxPieces && !piece.empty()) {
    pieces_[count_].iov_base = const_cast<char*>(piece.data());
    pieces_[count_].iov_len = piece.size();
    ++count_;
  }
  return *this;
}

DiagnosticLine& DiagnosticLine::number_piece(const char* begin, const char* end) noexcept {
  numbers_used_ = static_cast<std::size_t>(end - numbers_);
  return text({begin, static_cast<std::size_t>(end - begin)});
}

DiagnosticLine& DiagnosticLine::decimal(long long value) noexcept {
  if (sizeof numbers_ - numbers_used_ < kMaxDecimalLength) return *this;
  char* begin = numbers_ + numbers_used_;
  return number_piece(begin, write_decimal(begin, value));
}

DiagnosticLine& DiagnosticLine::hex(std::uint32_t value) noexcept {
  char* begin = numbers_ + numbers_used_;
  auto [end, ec] = std::to_chars(begin, numbers_ + sizeof numbers_, value, 16);
  if (ec != std::errc{}) return *this;
  return number_piece(begin, end);
}

DiagnosticLine& DiagnosticLine::strerror_text(int error) noexcept {
  return text(std::strerror(error));
}

void DiagnosticLine::write() noexcept {
  const int saved = errno;
  static const char newline = '\n';
  pieces_[count_].iov_base = const_cast<char*>(&newline);
  pieces_[count_].iov_len = 1;
  iovec* next = pieces_;
  int left = count_ + 1;
  while (left > 0) {
    ssize_t written = ::writev(STDOUT_FILENO, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      break;  // nowhere to report it: standard output is the report
    }
    auto done = static_cast<std::size_t>(written);
    while (left > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  errno = saved;
}

void write_errno_line(std::string_view prefix, int error) noexcept {
  DiagnosticLine().text(prefix).text("errno: ").decimal(error).text(" ").strerror_text(error).write();
}

}  // namespace dgramlink
