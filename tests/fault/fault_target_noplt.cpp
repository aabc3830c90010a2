// Compiled with -fno-plt: the call loads recvfrom's address from its GOT
// slot, which a GLOB_DAT relocation fills.
#include "fault/fault_target.h"

#include <sys/socket.h>

extern "C" __attribute__((visibility("default"))) ssize_t fault_target_recvfrom(
    int fd, void* buffer, std::size_t size) {
  return recvfrom(fd, buffer, size, MSG_DONTWAIT, nullptr, nullptr);
}
