// The host's fcntl as the dylib calls it: by Apple's arm64 convention, with
// the variadic third argument on the stack and x2 holding whatever it held.
// Run under qemu-aarch64 by ctest (macos_host_fcntl_abi).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "libsystem.h"
#include "macos_values.h"

namespace {

// fn(a0, a1, ...) -> int, with one variadic argument, as Apple's caller passes it:
// in the first stack slot, while x2 holds a value no descriptor can be.
int apple_variadic(void* fn, long a0, long a1, long variadic) {
  register long x0 asm("x0") = a0;
  register long x1 asm("x1") = a1;
  asm volatile(
      "sub sp, sp, #16\n"
      "str %[variadic], [sp]\n"
      "mov x2, #0x7ffffff0\n"
      "blr %[fn]\n"
      "add sp, sp, #16\n"
      : "+r"(x0), "+r"(x1)
      : [fn] "r"(fn), [variadic] "r"(variadic)
      : "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11", "x12", "x13", "x14", "x15", "x16", "x17",
        "x18", "x30", "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21",
        "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31", "cc", "memory");
  return static_cast<int>(x0);  // fcntl returns an int
}

int failures = 0;
void check(bool ok, const char* what, long got) {
  std::printf("%s %s (got %ld)\n", ok ? "ok  " : "FAIL", what, got);
  if (!ok) ++failures;
}

}  // namespace

int main() {
  namespace m = dgramlink::macos;
  void* fcntl_entry = dgramlink::macos_host::libsystem_symbol("_fcntl");
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fcntl_entry == nullptr || fd < 0) return 2;

  const int moved = apple_variadic(fcntl_entry, fd, m::k_F_DUPFD, 40);
  check(moved >= 40 && moved < 100, "F_DUPFD takes its minimum from the stack, not from x2", moved);
  if (moved >= 0) ::close(moved);

  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  const int flags = apple_variadic(fcntl_entry, fd, m::k_F_GETFL, 0);
  check(flags >= 0 && (flags & m::k_O_NONBLOCK) != 0 && (flags & O_NONBLOCK) == 0,
        "F_GETFL gives macOS's O_NONBLOCK", flags);

  check(apple_variadic(fcntl_entry, fd, m::k_F_SETFL, 0) == 0 && (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0,
        "F_SETFL takes macOS's flags from the stack", 0);
  check(apple_variadic(fcntl_entry, fd, m::k_F_SETFL, m::k_O_NONBLOCK) == 0 && (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0,
        "F_SETFL with macOS's O_NONBLOCK sets Linux's", 0);
  ::close(fd);
  return failures == 0 ? 0 : 1;
}
