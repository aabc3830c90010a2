#include "faults.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "fault/fault_plan.h"
#include "fault/fault_shim.h"
#include "libsystem.h"

namespace dgramlink::macos_host {
namespace {

using fault_plan::kErrnoBit;
using fault_plan::kResolverBit;
using fault_plan::kShortBit;
using fault_plan::kTargetResolverBit;
constexpr unsigned kResolverBits = kResolverBit | kTargetResolverBit;

// What an import is: a function the dylib calls, or data it reads through
// the pointer its bind leaves in __got.
enum class Import { call, data };

struct Function {
  Fn fn;
  const char* name;        // as the test names it: the C name
  const char* macho_name;  // as the dylib's binds name it
  unsigned kinds;          // the fault kinds it takes; 0: cannot fail
  Import import = Import::call;
};

constexpr Function kFunctions[] = {
    {Fn::access, "access", "_access", kErrnoBit},
    {Fn::bind, "bind", "_bind", kErrnoBit},
    {Fn::clock_gettime, "clock_gettime", "_clock_gettime", kErrnoBit},
    {Fn::close, "close", "_close", kErrnoBit},
    {Fn::connect, "connect", "_connect", kErrnoBit},
    {Fn::fcntl, "fcntl", "_fcntl", kErrnoBit},
    {Fn::getaddrinfo, "getaddrinfo", "_getaddrinfo", kErrnoBit | kResolverBits},
    {Fn::malloc, "malloc", "_malloc", kErrnoBit},
    {Fn::poll, "poll", "_poll", kErrnoBit},
    {Fn::recvfrom, "recvfrom", "_recvfrom", kErrnoBit},
    {Fn::send, "send", "_send", kErrnoBit | kShortBit},
    {Fn::socket, "socket", "_socket", kErrnoBit},
    {Fn::unlink, "unlink", "_unlink", kErrnoBit},
    {Fn::writev, "writev", "_writev", kErrnoBit | kShortBit},
    {Fn::error, "__error", "___error", 0},
    {Fn::free, "free", "_free", 0},
    {Fn::freeaddrinfo, "freeaddrinfo", "_freeaddrinfo", 0},
    {Fn::gai_strerror, "gai_strerror", "_gai_strerror", 0},
    {Fn::memchr, "memchr", "_memchr", 0},
    {Fn::memcpy, "memcpy", "_memcpy", 0},
    {Fn::strerror, "strerror", "_strerror", 0},
    {Fn::strlen, "strlen", "_strlen", 0},
    {Fn::dyld_stub_binder, "dyld_stub_binder", "dyld_stub_binder", 0},
    {Fn::stack_chk_fail, "__stack_chk_fail", "___stack_chk_fail", 0},
    {Fn::stack_chk_guard, "__stack_chk_guard", "___stack_chk_guard", 0, Import::data},
};
constexpr int kFnCount = static_cast<int>(Fn::count);
static_assert(sizeof kFunctions / sizeof kFunctions[0] == kFnCount);
static_assert(kFnCount <= fault_plan::kMaxFunctions);

constexpr bool table_in_order() {
  for (int i = 0; i < kFnCount; ++i) {
    if (static_cast<int>(kFunctions[i].fn) != i) return false;
  }
  return true;
}
static_assert(table_in_order(), "kFunctions must follow the order of Fn");

// Reading data is no call: nothing there can be made to fail.
constexpr bool data_cannot_fail() {
  for (const Function& f : kFunctions) {
    if (f.import == Import::data && f.kinds != 0) return false;
  }
  return true;
}
static_assert(data_cannot_fail(), "a data import takes no fault");

std::mutex g_unknown_mutex;  // guards g_unknown
std::string g_unknown;

}  // namespace

Fired fault_enter(Fn fn) { return fault_plan::enter(static_cast<int>(fn)); }

void fault_list_given(const void* list) { fault_plan::list_given(list); }

bool fault_list_taken_back(const void* list) { return fault_plan::list_taken_back(list); }

void fault_attach(const std::vector<std::string>& imports) {
  std::lock_guard<std::mutex> lock(g_unknown_mutex);
  std::vector<std::string> unknown;
  for (const std::string& name : imports) {
    bool known = false;
    for (int i = 0; i < kFnCount; ++i) {
      if (name == kFunctions[i].macho_name) {
        fault_plan::mark_imported(i);
        known = true;
      }
    }
    if (!known) unknown.push_back(name);
  }
  std::sort(unknown.begin(), unknown.end());
  unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
  g_unknown.clear();
  for (const std::string& name : unknown) g_unknown += (g_unknown.empty() ? "" : ",") + name;
  fault_plan::mark_attached();
}

}  // namespace dgramlink::macos_host

// ---------------------------------------------------------------------------
// The plan's hooks (tests/fault/fault_plan.h), and the API that
// fault_plan.cpp leaves to the host.

namespace dgramlink::fault_plan {

using macos_host::kFnCount;
using macos_host::kFunctions;

int table_size() { return kFnCount; }
const char* table_name(int fn) { return kFunctions[fn].name; }
unsigned table_kinds(int fn) { return kFunctions[fn].kinds; }

// A value the translations can give the dylib: an errno value stays Linux's
// (the errno mirror converts it) but macOS must have it; an EAI_* code is
// turned into macOS's, and refused when macOS has no counterpart;
// DGRAMLINK_FAULT_TARGET_RESOLVER's is macOS's already.
bool value_for_call(int kind, int value, int& out) {
  out = value;
  int ignored = 0;
  switch (kind) {
    case DGRAMLINK_FAULT_ERRNO:
      return macos_host::linux_errno_to_macos(value, ignored);
    case DGRAMLINK_FAULT_RESOLVER:
      return macos_host::linux_eai_to_macos(value, out);
    default:
      return true;
  }
}

}  // namespace dgramlink::fault_plan

extern "C" DGRAMLINK_FAULT_API const char* dgramlink_fault_unknown_imports(void) {
  std::lock_guard<std::mutex> lock(dgramlink::macos_host::g_unknown_mutex);
  return dgramlink::macos_host::g_unknown.c_str();
}
