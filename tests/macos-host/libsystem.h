// The host's libSystem: one function for each import the dylib has, each
// taking macOS's constants and structures, doing the call on Linux and
// giving the answer back in macOS's terms. errno lives on both sides: the
// dylib reads and writes a macOS-numbered copy through __error().
#pragma once

#include <string>

namespace dgramlink::macos_host {

// The translation that serves the import `name` (its Mach-O name, such as
// "_recvfrom"), or nullptr when there is none.
void* libsystem_symbol(const std::string& name);

// errno across an export: entering writes the thread's errno to the macOS
// side in macOS numbering; leaving writes the macOS side back to errno in
// Linux numbering.
void errno_enter();
void errno_leave();

int errno_to_macos(int linux_errno);
int errno_to_linux(int macos_errno);

// Exact conversions for values armed as faults: false when macOS has no
// counterpart of the Linux errno value or EAI_* code.
bool linux_errno_to_macos(int linux_errno, int& macos_errno);
bool linux_eai_to_macos(int linux_code, int& macos_code);

}  // namespace dgramlink::macos_host
