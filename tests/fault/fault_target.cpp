/*
 * Exported wrappers without shared state that call the C library from inside this object, so the
 * shim can count or fail those calls at its GOT slots.
 */
#include "fault/fault_target.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#define FAULT_TARGET_EXPORT __attribute__((visibility("default")))

extern "C" {

// The call must stay the last action, its result passed on as is: the test checks that the body
// starts with a jmp.
FAULT_TARGET_EXPORT int fault_target_close(int fd) { return close(fd); }

FAULT_TARGET_EXPORT void* fault_target_malloc(std::size_t size) { return std::malloc(size); }

FAULT_TARGET_EXPORT void fault_target_free(void* p) { std::free(p); }

FAULT_TARGET_EXPORT void fault_target_freeaddrinfo(addrinfo* list) { freeaddrinfo(list); }

FAULT_TARGET_EXPORT int fault_target_socket(void) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // An injected EMFILE comes back as -EMFILE.
  return fd < 0 ? -errno : fd;
}

FAULT_TARGET_EXPORT ssize_t fault_target_writev(int fd, const char* first, const char* second) {
  // Two strlen calls per write, which the test counts: three writes make 6.
  iovec parts[2] = {{const_cast<char*>(first), std::strlen(first)}, {const_cast<char*>(second), std::strlen(second)}};
  return writev(fd, parts, 2);
}

FAULT_TARGET_EXPORT ssize_t fault_target_send(int fd, const void* data, std::size_t size) {
  return send(fd, data, size, MSG_DONTWAIT);
}

FAULT_TARGET_EXPORT int fault_target_getaddrinfo(const char* numeric_host, addrinfo** list) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  return getaddrinfo(numeric_host, "9", &hints, list);
}

FAULT_TARGET_EXPORT int fault_target_dup_from(int fd, int lowest) { return fcntl(fd, F_DUPFD, lowest); }

FAULT_TARGET_EXPORT int fault_target_wait_writable(int fd) {
  pollfd wanted{fd, POLLOUT, 0};
  return poll(&wanted, 1, 0);
}

// The test expects getpid as the sole unknown import, so any other function called here must be in
// the shim's table.
FAULT_TARGET_EXPORT int fault_target_pid(void) { return static_cast<int>(getpid()); }

}  // extern "C"
