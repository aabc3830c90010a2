/*
 * Joins the path once, at construction, and copies it into a socket address only if it is whole
 * and fits.
 */
#include "core/socket_path.h"

#include <cstring>

namespace dgramlink {

SocketPath::SocketPath(std::string_view directory, std::string_view file_name) noexcept
    : complete_(text_.append(directory) && text_.append("/") && text_.append(file_name)) {}

bool SocketPath::fill(sockaddr_un& address) const noexcept {
  if (!fits_sun_path()) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // One byte more than size() takes the terminating zero along.
  std::memcpy(address.sun_path, text_.c_str(), text_.size() + 1);
  return true;
}

}  // namespace dgramlink
