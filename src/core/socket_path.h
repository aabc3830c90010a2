// The socket path of a UNIX-domain endpoint: "<directory>/<file name>", with
// nothing added, removed or normalised, and the sockaddr_un that carries it.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string_view>

#include "core/text_buffer.h"

namespace dgramlink {

// The longest path sun_path holds with its terminating zero (107 on Linux,
// 103 on macOS).
inline constexpr std::size_t kMaxSocketPathLength = sizeof(sockaddr_un{}.sun_path) - 1;

class SocketPath {
 public:
  SocketPath(std::string_view directory, std::string_view file_name) noexcept;

  const char* c_str() const noexcept { return text_.c_str(); }
  std::string_view view() const noexcept { return text_.view(); }

  // False when memory for a very long path ran out; the path is then unusable.
  bool complete() const noexcept { return complete_; }
  bool fits_sun_path() const noexcept { return complete_ && text_.size() <= kMaxSocketPathLength; }

  // Zeroes the whole structure, sets AF_UNIX and copies the path with its
  // terminating zero (sun_len, where it exists, stays 0). False, with the
  // structure untouched, when the path does not fit.
  bool fill(sockaddr_un& address) const noexcept;

 private:
  TextBuffer text_;
  bool complete_;
};

}  // namespace dgramlink
