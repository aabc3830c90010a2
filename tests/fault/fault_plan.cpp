#include "fault_plan.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace dgramlink::fault_plan {
namespace {

constexpr int kMaxFaults = 8;

struct Armed {
  int fn;
  int nth;
  int kind;
  int value;  // as Fired holds it
  bool pending;
};

std::atomic<int> g_calls[kMaxFunctions];
std::atomic<int> g_pending[kMaxFunctions];  // armed faults of each function not fired yet
std::atomic<int> g_fired{0};
std::atomic<int> g_bad_frees{0};
std::atomic<int> g_attached{0};
std::atomic<bool> g_imported[kMaxFunctions];

std::mutex g_mutex;  // guards g_faults, g_fault_count and g_live
Armed g_faults[kMaxFaults];
int g_fault_count = 0;
std::vector<const void*> g_live;  // address lists the caller holds

bool in_table(int fn) { return fn >= 0 && fn < table_size(); }

int find_function(const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < table_size(); ++i) {
    if (std::strcmp(table_name(i), name) == 0) return i;
  }
  return -1;
}

// The values each kind takes (fault_shim.h).
bool value_fits_kind(int kind, int value) {
  switch (kind) {
    case DGRAMLINK_FAULT_ERRNO:
      return value > 0;
    case DGRAMLINK_FAULT_SHORT:
      return value >= 0;
    default:  // the resolver kinds: a failure's code
      return value != 0;
  }
}

// `fault` as the calls take it, or false when it cannot be armed.
bool to_armed(const dgramlink_fault& fault, Armed& out) {
  const int fn = find_function(fault.function);
  if (fn < 0 || fault.nth < 1) return false;
  if (fault.kind < DGRAMLINK_FAULT_ERRNO || fault.kind > DGRAMLINK_FAULT_TARGET_RESOLVER) return false;
  if ((table_kinds(fn) & (1u << fault.kind)) == 0) return false;
  int value = 0;
  if (!value_fits_kind(fault.kind, fault.value) || !value_for_call(fault.kind, fault.value, value)) return false;
  out = {fn, fault.nth, fault.kind, value, true};
  return true;
}

}  // namespace

Fired enter(int fn) {
  const int n = g_calls[fn].fetch_add(1, std::memory_order_relaxed) + 1;
  if (g_pending[fn].load(std::memory_order_acquire) == 0) return {};
  std::lock_guard<std::mutex> lock(g_mutex);
  for (int i = 0; i < g_fault_count; ++i) {
    Armed& a = g_faults[i];
    if (a.pending && a.fn == fn && a.nth == n) {
      a.pending = false;
      g_pending[fn].fetch_sub(1, std::memory_order_relaxed);
      g_fired.fetch_add(1, std::memory_order_relaxed);
      return {true, a.kind, a.value};
    }
  }
  return {};
}

void list_given(const void* list) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_live.push_back(list);
}

bool list_taken_back(const void* list) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = std::find(g_live.begin(), g_live.end(), list);
  if (found == g_live.end()) {
    g_bad_frees.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  g_live.erase(found);
  return true;
}

void mark_imported(int fn) { g_imported[fn].store(true, std::memory_order_relaxed); }

void mark_attached() { g_attached.store(1, std::memory_order_release); }

std::vector<iovec> first_bytes(const iovec* vectors, int count, std::size_t bytes) {
  std::vector<iovec> cut;
  for (int i = 0; i < count && bytes > 0; ++i) {
    iovec v = vectors[i];
    v.iov_len = std::min(v.iov_len, bytes);
    bytes -= v.iov_len;
    cut.push_back(v);
  }
  return cut;
}

}  // namespace dgramlink::fault_plan

// ---------------------------------------------------------------------------
// The API, as fault_shim.h describes it.

using namespace dgramlink::fault_plan;

extern "C" DGRAMLINK_FAULT_API int dgramlink_fault_arm(const struct dgramlink_fault* faults, int count) {
  if (count < 0 || count > kMaxFaults || (count > 0 && faults == nullptr)) return -1;
  Armed next[kMaxFaults];
  for (int i = 0; i < count; ++i) {
    if (!to_armed(faults[i], next[i])) return -1;
    for (int k = 0; k < i; ++k) {
      if (next[k].fn == next[i].fn && next[k].nth == next[i].nth) return -1;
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

extern "C" DGRAMLINK_FAULT_API int dgramlink_fault_table_size(void) { return table_size(); }

extern "C" DGRAMLINK_FAULT_API const char* dgramlink_fault_table_name(int i) {
  return in_table(i) ? table_name(i) : nullptr;
}

extern "C" DGRAMLINK_FAULT_API int dgramlink_fault_table_can_fail(int i) {
  if (!in_table(i)) return -1;
  return table_kinds(i) != 0 ? 1 : 0;
}

extern "C" DGRAMLINK_FAULT_API int dgramlink_fault_table_imported(int i) {
  if (!in_table(i)) return -1;
  return g_imported[i].load(std::memory_order_relaxed) ? 1 : 0;
}
