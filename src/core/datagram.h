// The one size every datagram buffer of the library has.
#pragma once

#include <cstddef>

namespace dgramlink {

// The largest UDP payload over IPv4, and the size of every receive and
// staging buffer: a longer datagram is cut to it by the receive.
inline constexpr std::size_t MAX_DATAGRAM = 65507;

}  // namespace dgramlink
