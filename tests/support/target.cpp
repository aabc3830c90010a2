/*
 * Answers what the library under test should report, by choosing at run time between this
 * process's own Linux values and a macOS translation. The errno and resolver functions first ask
 * target_is_macos; on macOS they look the Linux number up in a table here and take the text for
 * the resulting number from macos_texts.h. Callers pass Linux numbers throughout, except to
 * target_resolver_text, which takes the target's own. The Linux processor row is chosen
 * separately, at compile time.
 */
#include "support/target.h"

#include <elf.h>
#include <netdb.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/macos_texts.h"

namespace dgramlink::test {
namespace {

// Every errno and EAI_* value a test expects, on each system: Linux's from
// glibc's headers, macOS's as <sys/errno.h> and <netdb.h> of macOS 11 write
// them.
struct Row {
  const char* name;
  int linux_value;
  int macos;
};

// The lookup returns the first row whose Linux number matches, so two names that share a number on
// Linux but differ on macOS can't both be served from here.
constexpr Row kErrnos[] = {
    {"EPERM", EPERM, 1},
    {"ENOENT", ENOENT, 2},
    {"EINTR", EINTR, 4},
    {"EBADF", EBADF, 9},
    {"ENOMEM", ENOMEM, 12},
    {"EACCES", EACCES, 13},
    {"ENOTDIR", ENOTDIR, 20},
    {"EISDIR", EISDIR, 21},
    {"EINVAL", EINVAL, 22},
    {"EMFILE", EMFILE, 24},
    {"EPIPE", EPIPE, 32},
    {"EAGAIN", EAGAIN, 35},
    {"ENOTSOCK", ENOTSOCK, 38},
    {"EDESTADDRREQ", EDESTADDRREQ, 39},
    {"EMSGSIZE", EMSGSIZE, 40},
    {"EAFNOSUPPORT", EAFNOSUPPORT, 47},
    {"EADDRINUSE", EADDRINUSE, 48},
    {"EADDRNOTAVAIL", EADDRNOTAVAIL, 49},
    {"ENOBUFS", ENOBUFS, 55},
    {"ENOTCONN", ENOTCONN, 57},
    {"ECONNREFUSED", ECONNREFUSED, 61},
    {"ENAMETOOLONG", ENAMETOOLONG, 63},
    {"EOVERFLOW", EOVERFLOW, 84},
    {"EPROTO", EPROTO, 100},
};

// glibc's codes are negative and macOS's positive: EAI_NONAME is -2 here and becomes 8.
constexpr Row kResolverCodes[] = {
    {"EAI_AGAIN", EAI_AGAIN, 2},           {"EAI_BADFLAGS", EAI_BADFLAGS, 3},  {"EAI_FAIL", EAI_FAIL, 4},
    {"EAI_FAMILY", EAI_FAMILY, 5},         {"EAI_MEMORY", EAI_MEMORY, 6},      {"EAI_NONAME", EAI_NONAME, 8},
    {"EAI_SERVICE", EAI_SERVICE, 9},       {"EAI_SOCKTYPE", EAI_SOCKTYPE, 10}, {"EAI_SYSTEM", EAI_SYSTEM, 11},
    {"EAI_ADDRFAMILY", EAI_ADDRFAMILY, 1}, {"EAI_NODATA", EAI_NODATA, 7},      {"EAI_OVERFLOW", EAI_OVERFLOW, 14},
};

// macOS's sun_path is 104 bytes, Linux's 108.
constexpr std::size_t kMacosSunPath = 104;

template <std::size_t N>
int macos_value(const Row (&rows)[N], int linux_value, const char* what) {
  // Zero means success on both systems and has no row, so it must return before the search.
  if (linux_value == 0) return 0;
  for (const Row& row : rows) {
    if (row.linux_value == linux_value) return row.macos;
  }
  std::fprintf(stderr, "target.cpp: no macOS value for the %s %d: add it to the table\n", what, linux_value);
  // Stopping here keeps a test from comparing against an untranslated number.
  std::abort();
}

// ELFv2's callee may change r2 (the TOC pointer), which the caller restores
// after the call: a call into another module cannot be the caller's last
// instruction. -fno-plt there makes GCC load the callee's address from the
// PLT itself (an inline PLT sequence), which a JMP_SLOT fills.
constexpr LinuxTarget kLinuxTargets[] = {
    {"linux_x86_64", EM_X86_64, R_X86_64_JUMP_SLOT, R_X86_64_GLOB_DAT, nullptr, nullptr},
    {"linux_ppc64le", EM_PPC64, R_PPC64_JMP_SLOT, 0,
     "GCC for ELFv2 makes no sibling call into another module: the caller restores its TOC pointer after the call",
     "GCC for ELFv2 emits no GLOB_DAT with -fno-plt: its inline PLT sequences load the address from a JMP_SLOT"},
    {"linux_aarch64", EM_AARCH64, R_AARCH64_JUMP_SLOT, R_AARCH64_GLOB_DAT, nullptr, nullptr},
};

#if defined(__x86_64__)
constexpr const char* kThisTarget = "linux_x86_64";
#elif defined(__powerpc64__)
constexpr const char* kThisTarget = "linux_ppc64le";
#elif defined(__aarch64__)
constexpr const char* kThisTarget = "linux_aarch64";
#else
// Matches no row, so such a build still compiles and linux_target aborts when called.
constexpr const char* kThisTarget = "?";
#endif

}  // namespace

const LinuxTarget& linux_target() {
  for (const LinuxTarget& row : kLinuxTargets) {
    if (std::strcmp(row.name, kThisTarget) == 0) return row;
  }
  std::fprintf(stderr, "target.cpp: no row for the Linux target %s: add it\n", kThisTarget);
  std::abort();
}

// Reads the environment on every call; an unset or empty variable selects Linux.
bool target_is_macos() {
  const char* dylib = std::getenv("DGRAMLINK_MACOS_DYLIB");
  return dylib != nullptr && *dylib != '\0';
}

int target_errno(int linux_errno) {
  return target_is_macos() ? macos_value(kErrnos, linux_errno, "errno value") : linux_errno;
}

std::string target_strerror(int linux_errno) {
  return target_is_macos() ? macos::errno_text(target_errno(linux_errno)) : std::strerror(linux_errno);
}

// Both calls get the Linux number, since target_strerror translates it itself; a number already
// translated would go through the table twice. EAGAIN, 11 on Linux, gives "35 Resource temporarily
// unavailable" for macOS.
std::string target_errno_words(int linux_errno) {
  return std::to_string(target_errno(linux_errno)) + " " + target_strerror(linux_errno);
}

std::string bracketed(int linux_errno) {
  return "[" + std::to_string(target_errno(linux_errno)) + "] " + target_strerror(linux_errno);
}

std::string target_gai_strerror(int linux_code) {
  return target_is_macos() ? macos::resolver_text(macos_value(kResolverCodes, linux_code, "getaddrinfo result"))
                           : ::gai_strerror(linux_code);
}

// Skips the table, so a macOS-only code works: 12 gives "Bad hints".
std::string target_resolver_text(int target_code) {
  return target_is_macos() ? macos::resolver_text(target_code) : ::gai_strerror(target_code);
}

std::size_t target_max_socket_path() {
  // One byte is kept for the terminating zero: 103 characters on macOS, 107 on Linux.
  return (target_is_macos() ? kMacosSunPath : sizeof(sockaddr_un{}.sun_path)) - 1;
}

}  // namespace dgramlink::test
