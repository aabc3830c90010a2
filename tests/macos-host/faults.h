// The fault plan of the host's translations: the fault shim's API
// (tests/fault/fault_shim.h), served by the host, whose translations are the
// dylib's libSystem. Every translation counts its call here and takes the
// fault armed for it; the plan itself is the shim's (tests/fault/fault_plan.h),
// given the host's table and its conversion of the armed values.
//
// Faults are armed in Linux numbering, as the test (aarch64 Linux code)
// knows them: an errno value stays Linux's inside the translation, which
// sets errno and lets its errno mirror turn it into macOS's; an EAI_* code
// is turned into macOS's when it is armed. A value with no macOS
// counterpart is refused at arming. DGRAMLINK_FAULT_TARGET_RESOLVER takes
// macOS's own code, unconverted.
//
// The JVM loads the host with System.load, so these names are not global: a
// test finds them with dlopen(<the host's path>, RTLD_LAZY | RTLD_NOLOAD)
// and dlsym on that handle.
#pragma once

#include <string>
#include <vector>

#include "fault/fault_plan.h"

namespace dgramlink::macos_host {

// The translations, in the order of the table in faults.cpp.
enum class Fn : int {
  // Faults can be injected.
  access,
  bind,
  clock_gettime,
  close,
  connect,
  fcntl,
  getaddrinfo,
  malloc,
  poll,
  recvfrom,
  send,
  socket,
  unlink,
  writev,
  // Cannot fail: counted only.
  error,
  free,
  freeaddrinfo,
  gai_strerror,
  memchr,
  memcpy,
  strerror,
  strlen,
  dyld_stub_binder,
  // Cannot fail, and never returns: the stack protector's failure path.
  stack_chk_fail,
  // Data, not a function: the stack protector's guard word, which the dylib
  // reads through its __got. No call to count.
  stack_chk_guard,
  count
};

// The fault that fires at a call, if one does. `value`: an errno value in
// Linux numbering, a byte count, or an EAI_* code in macOS numbering.
using fault_plan::Fired;

// Counts the call of `fn`, and hands back the fault that fires at it.
Fired fault_enter(Fn fn);

// getaddrinfo gave the dylib `list`.
void fault_list_given(const void* list);
// freeaddrinfo of `list`: true when it was given out and not given back yet;
// false (a bad free, counted, and not to be passed on) otherwise.
bool fault_list_taken_back(const void* list);

// The dylib is loaded: the symbols its Mach-O binds name (Mach-O names, as
// "_recvfrom"), for the coverage check.
void fault_attach(const std::vector<std::string>& imports);

}  // namespace dgramlink::macos_host
