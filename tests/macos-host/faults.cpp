#include "faults.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fault/fault_shim.h"
#include "libsystem.h"

namespace dgramlink::macos_host {
namespace {

constexpr unsigned kErrnoBit = 1u << DGRAMLINK_FAULT_ERRNO;
constexpr unsigned kShortBit = 1u << DGRAMLINK_FAULT_SHORT;
constexpr unsigned kResolverBits = 1u << DGRAMLINK_FAULT_RESOLVER | 1u << DGRAMLINK_FAULT_TARGET_RESOLVER;

struct Function {
  Fn fn;
  const char* name;        // as the test names it: the C name
  const char* macho_name;  // as the dylib's binds name it
  unsigned kinds;          // the fault kinds it takes; 0: cannot fail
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
};
constexpr int kFnCount = static_cast<int>(Fn::count);
static_assert(sizeof kFunctions / sizeof kFunctions[0] == kFnCount);

constexpr bool table_in_order() {
  for (int i = 0; i < kFnCount; ++i) {
    if (static_cast<int>(kFunctions[i].fn) != i) return false;
  }
  return true;
}
static_assert(table_in_order(), "kFunctions must follow the order of Fn");

int find_function(const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < kFnCount; ++i) {
    if (std::strcmp(kFunctions[i].name, name) == 0) return i;
  }
  return -1;
}

constexpr int kMaxFaults = 8;

struct Armed {
  int fn;
  int nth;
  int kind;
  int value;  // as Fired holds it
  bool pending;
};

std::atomic<int> g_calls[kFnCount];
std::atomic<int> g_pending[kFnCount];  // armed faults of each function not fired yet
std::atomic<int> g_fired{0};
std::atomic<int> g_bad_frees{0};
std::atomic<int> g_attached{0};

std::mutex g_mutex;  // guards g_faults, g_fault_count, g_live, g_imported and g_unknown
Armed g_faults[kMaxFaults];
int g_fault_count = 0;
std::vector<const void*> g_live;  // address lists the dylib holds
bool g_imported[kFnCount];
std::string g_unknown;

// A fault as the translations take it, or false when its value cannot be
// given to the dylib: an errno value macOS lacks, an EAI_* code that has
// no macOS counterpart, or a value the kind does not take.
bool to_armed(const dgramlink_fault& fault, int fn, Armed& out) {
  if (fault.kind < DGRAMLINK_FAULT_ERRNO || fault.kind > DGRAMLINK_FAULT_TARGET_RESOLVER) return false;
  if ((kFunctions[fn].kinds & (1u << fault.kind)) == 0) return false;
  int value = fault.value;
  int ignored = 0;
  switch (fault.kind) {
    case DGRAMLINK_FAULT_ERRNO:
      if (value <= 0 || !linux_errno_to_macos(value, ignored)) return false;
      break;
    case DGRAMLINK_FAULT_SHORT:
      if (value < 0) return false;
      break;
    case DGRAMLINK_FAULT_RESOLVER:
      if (value == 0 || !linux_eai_to_macos(fault.value, value)) return false;
      break;
    default:  // DGRAMLINK_FAULT_TARGET_RESOLVER: macOS's code already
      if (value == 0) return false;
      break;
  }
  out = {fn, fault.nth, fault.kind, value, true};
  return true;
}

}  // namespace

Fired fault_enter(Fn fn) {
  const int i = static_cast<int>(fn);
  const int n = g_calls[i].fetch_add(1, std::memory_order_relaxed) + 1;
  if (g_pending[i].load(std::memory_order_acquire) == 0) return {};
  std::lock_guard<std::mutex> lock(g_mutex);
  for (int k = 0; k < g_fault_count; ++k) {
    Armed& a = g_faults[k];
    if (a.pending && a.fn == i && a.nth == n) {
      a.pending = false;
      g_pending[i].fetch_sub(1, std::memory_order_relaxed);
      g_fired.fetch_add(1, std::memory_order_relaxed);
      return {true, a.kind, a.value};
    }
  }
  return {};
}

void fault_list_given(const void* list) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_live.push_back(list);
}

bool fault_list_taken_back(const void* list) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = std::find(g_live.begin(), g_live.end(), list);
  if (found == g_live.end()) {
    g_bad_frees.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  g_live.erase(found);
  return true;
}

void fault_attach(const std::vector<std::string>& imports) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<std::string> unknown;
  for (const std::string& name : imports) {
    bool known = false;
    for (int i = 0; i < kFnCount; ++i) {
      if (name == kFunctions[i].macho_name) {
        g_imported[i] = true;
        known = true;
      }
    }
    if (!known) unknown.push_back(name);
  }
  std::sort(unknown.begin(), unknown.end());
  unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
  g_unknown.clear();
  for (const std::string& name : unknown) g_unknown += (g_unknown.empty() ? "" : ",") + name;
  g_attached.store(1, std::memory_order_release);
}

}  // namespace dgramlink::macos_host

// ---------------------------------------------------------------------------
// The shim's API, as fault_shim.h describes it.

using namespace dgramlink::macos_host;

extern "C" DGRAMLINK_FAULT_API int dgramlink_fault_arm(const struct dgramlink_fault* faults, int count) {
  if (count < 0 || count > kMaxFaults || (count > 0 && faults == nullptr)) return -1;
  Armed next[kMaxFaults];
  for (int i = 0; i < count; ++i) {
    const int fn = find_function(faults[i].function);
    if (fn < 0 || faults[i].nth < 1 || !to_armed(faults[i], fn, next[i])) return -1;
    for (int k = 0; k < i; ++k) {
      if (next[k].fn == fn && next[k].nth == faults[i].nth) return -1;
    }
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto& pending : g_pending) pending.store(0, std::memory_order_relaxed);
  for (auto& calls : g_calls) calls.store(0, std::memory_order_relaxed);
  g_fired.store(0, std::memory_order_relaxed);
  g_bad_frees.store(0, std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) g_faults[i] = next[i];
  g_fault_count = count;
  for (int i = 0; i < count; ++i) g_pending[next[i].fn].fetch_add(1, std::memory_order_release);
  return 0;
}

extern "C" DGRAMLINK_FAULT_API void dgramlink_fault_disarm(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (int i = 0; i < g_fault_count; ++i) g_faults[i].pending = false;
  for (auto& pending : g_pending) pending.store(0, std::memory_order_release);
}

extern "C" DGRAMLINK_FAULT_API int dgramlink_fault_calls(const char* function) {
  const int fn = find_function(function);
  return fn < 0 ? -1 : g_calls[fn].load(std::memory_order_relaxed);
}

extern "C" DGRAMLINK_FAULT_API int dgramlink_fault_fired(void) { return g_fired.load(std::memory_order_relaxed); }

extern "C" DGRAMLINK_FAULT_API int dgramlink_fault_live_address_lists(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<int>(g_live.size());
}

extern "C" DGRAMLINK_FAULT_API int dgramlink_fault_bad_frees(void) {
  return g_bad_frees.load(std::memory_order_relaxed);
}

extern "C" DGRAMLINK_FAULT_API int dgramlink_fault_attached(void) { return g_attached.load(std::memory_order_acquire); }

extern "C" DGRAMLINK_FAULT_API const char* dgramlink_fault_unknown_imports(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_unknown.c_str();
}

extern "C" DGRAMLINK_FAULT_API int dgramlink_fault_table_size(void) { return kFnCount; }

extern "C" DGRAMLINK_FAULT_API const char* dgramlink_fault_table_name(int i) {
  return i >= 0 && i < kFnCount ? kFunctions[i].name : nullptr;
}

extern "C" DGRAMLINK_FAULT_API int dgramlink_fault_table_can_fail(int i) {
  if (i < 0 || i >= kFnCount) return -1;
  return kFunctions[i].kinds != 0 ? 1 : 0;
}

extern "C" DGRAMLINK_FAULT_API int dgramlink_fault_table_imported(int i) {
  if (i < 0 || i >= kFnCount) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_imported[i] ? 1 : 0;
}
