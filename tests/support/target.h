// The numbers and texts of the system whose library the test runs, where
// they differ from this process's own (Linux) ones. The JVM tests run the
// Linux library here, or the macOS dylib through the macOS host
// (tests/macos-host), and expect each system's own errno values, strerror
// and gai_strerror texts and sun_path limit, from the one table in
// target.cpp.
#pragma once

#include <cstddef>
#include <string>

namespace dgramlink::test {

// True when the library under test is the macOS dylib, run through the
// host: DGRAMLINK_MACOS_DYLIB names it.
bool target_is_macos();

// The library's errno value for this process's `linux_errno`, and its text.
int target_errno(int linux_errno);
std::string target_strerror(int linux_errno);
// Both, as the library's lines write them: "<number> <text>".
std::string target_errno_words(int linux_errno);
// The same in brackets, as the socket lines write them: "[<number>] <text>".
std::string bracketed(int linux_errno);

// The library's gai_strerror text for getaddrinfo's result `linux_code`.
std::string target_gai_strerror(int linux_code);

// The same for a code as the library's own system numbers it, for the codes
// that only that system has.
std::string target_resolver_text(int target_code);

// The longest socket path the library's sun_path holds.
std::size_t target_max_socket_path();

// The Linux processor this program was built for, as the fault shim's
// self-check and the fault table see it: one row per Linux target of
// cmake/targets.txt.
struct LinuxTarget {
  const char* name;    // the row's name in cmake/targets.txt
  int elf_machine;     // e_machine of its objects
  unsigned jump_slot;  // the relocation of a call's slot in the PLT
  unsigned glob_dat;   // the relocation of a -fno-plt call's slot; 0: none
  // Why its compiler makes no sibling call into another module (a tail
  // call through the PLT); nullptr: it makes them.
  const char* no_sibling_calls;
  // Why -fno-plt gives no GLOB_DAT slot; nullptr when it does.
  const char* no_glob_dat;
};
const LinuxTarget& linux_target();

}  // namespace dgramlink::test
