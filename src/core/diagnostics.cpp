#include "core/diagnostics.h"

#include <poll.h>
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

DiagnosticLine& DiagnosticLine::strerror_text(int error) noexcept { return text(std::strerror(error)); }

namespace {

// Waits, as a blocking write would, until descriptor 1 can take more bytes.
// False when the wait itself failed: the rest of the line is then dropped.
bool wait_until_writable() noexcept {
  pollfd out{STDOUT_FILENO, POLLOUT, 0};
  for (;;) {
    const int ready = ::poll(&out, 1, -1);
    if (ready > 0) return true;  // writable, or an error that the next write reports
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

void DiagnosticLine::write() noexcept {
  const int saved = errno;
  static const char newline = '\n';
  pieces_[count_].iov_base = const_cast<char*>(&newline);
  pieces_[count_].iov_len = 1;
  iovec* next = pieces_;
  int left = count_ + 1;
  // Once a line has begun it is finished, so that no other writer's bytes run
  // into it; a line that a full non-blocking descriptor cannot take at all is
  // dropped whole. Any other failure drops the rest: there is nowhere to
  // report it, standard output is the report.
  bool begun = false;
  while (left > 0) {
    const ssize_t written = ::writev(STDOUT_FILENO, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN && begun && wait_until_writable()) continue;  // EWOULDBLOCK is EAGAIN on both systems
      break;
    }
    if (written == 0) break;  // a descriptor that takes nothing would spin here
    begun = true;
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
  errno = saved;  // a line leaves the errno the caller reports as it was
}

}  // namespace dgramlink
