// The armed-fault plan behind the API of fault_shim.h, shared by the two
// builds that serve it: the fault shim (fault_shim.cpp), whose wrappers sit
// in the library's GOT, and the macOS test host (tests/macos-host/faults.cpp),
// whose translations are the dylib's libSystem.
//
// The plan validates and arms the faults, counts every call by the index of
// its function in the build's table, fires the armed call, keeps the fired
// and bad-free counts and the address lists given out, and defines the
// exported functions that read that state. The build defines its table and
// the value a call is given for a fault (the hooks below), and the rest of
// the API (dgramlink_fault_unknown_imports, and the shim's
// dgramlink_fault_attach).
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <vector>

#include "fault_shim.h"

namespace dgramlink::fault_plan {

// A function's fault kinds, a bit per enum dgramlink_fault_kind; 0: it
// cannot fail, its calls are counted only.
constexpr unsigned kErrnoBit = 1u << DGRAMLINK_FAULT_ERRNO;
constexpr unsigned kShortBit = 1u << DGRAMLINK_FAULT_SHORT;
constexpr unsigned kResolverBit = 1u << DGRAMLINK_FAULT_RESOLVER;
constexpr unsigned kTargetResolverBit = 1u << DGRAMLINK_FAULT_TARGET_RESOLVER;

// The most functions a build's table may hold.
constexpr int kMaxFunctions = 32;

// The fault that fires at a call, if one does, with the value
// value_for_call gave it.
struct Fired {
  bool fired = false;
  int kind = -1;
  int value = 0;
  bool is(int k) const { return fired && kind == k; }
};

// Counts the call of the table's function `fn`, and hands back the fault
// that fires at it.
Fired enter(int fn);

// The wrapped getaddrinfo gave the caller `list`.
void list_given(const void* list);
// The wrapped freeaddrinfo of `list`: true when it was given out and not
// given back yet; false (a bad free, counted, and not to be passed on)
// otherwise.
bool list_taken_back(const void* list);

// The patched object imports the table's function `fn`.
void mark_imported(int fn);
// An object is patched: dgramlink_fault_attached reports 1 from now on.
void mark_attached();

// The first `bytes` bytes of the `count` iovecs: the same buffers, cut, for
// a short writev.
std::vector<iovec> first_bytes(const iovec* vectors, int count, std::size_t bytes);

// ---------------------------------------------------------------------------
// Defined by the build the plan is compiled into.

// Its table: the functions, by index from 0 (at most kMaxFunctions), their C
// names as a test arms them, and their fault kinds.
int table_size();
const char* table_name(int fn);
unsigned table_kinds(int fn);

// The value a call takes for a fault of `kind` armed with `value`, which
// the plan has checked already (a function that takes the kind; an errno
// value > 0, a byte count >= 0, a resolver code != 0); false refuses the
// fault, and the arming with it.
bool value_for_call(int kind, int value, int& out);

}  // namespace dgramlink::fault_plan
