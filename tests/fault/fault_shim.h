/* The fault-injection shim's C API.
 *
 * libdgramlink_fault_shim.so is preloaded (LD_PRELOAD) into a test process.
 * It defines dlopen and nothing else of the C library's: when an object whose
 * file name is the library's is loaded (DGRAMLINK_FAULT_LIBRARY, a path or a
 * base name, default libdgramlink.so), it rewrites that object's GOT slots
 * (JUMP_SLOT and GLOB_DAT on x86_64 and aarch64, JMP_SLOT on ppc64le) for the C library functions it
 * knows, so that the library's own calls, and only those, go through its
 * wrappers: they count the calls, and make the armed ones fail. The JVM's and
 * the test's own calls into the C library are left alone.
 *
 * Being preloaded, the shim is found with dlsym(RTLD_DEFAULT, name); these
 * names do not change. DGRAMLINK_FAULT_TRACE, set and not empty, logs every
 * wrapped call (function, result, errno) and every patch on standard error;
 * the shim never writes to standard output.
 *
 * Good to know:
 * - A name the table knows is also caught under the names a compiler emits
 *   for it (fcntl64, __recvfrom_chk, __poll_chk, __memcpy_chk, ...), counted
 *   and failed as the plain name; arm and calls take the plain name only.
 * - The loaded objects are looked through after every dlopen, so the
 *   library is patched also when it comes in as a dependency of what was
 *   opened, or is loaded again after a dlclose. dlmopen is not watched, nor
 *   an object loaded at start-up (dgramlink_fault_attach patches one).
 * - The real dlopen sees the shim as its caller, so a file name without a
 *   slash is not looked up in the caller's RUNPATH (the JVM loads by path).
 *
 * Linux (glibc) on x86_64, aarch64 and ppc64le (ELFv2). Under qemu-user the
 * shim is preloaded with `qemu -E LD_PRELOAD=...`: qemu is a host program, so
 * an LD_PRELOAD in its environment goes to the host's loader, which refuses
 * a foreign object.
 */
#ifndef DGRAMLINK_FAULT_SHIM_H
#define DGRAMLINK_FAULT_SHIM_H

#if defined(__GNUC__)
#define DGRAMLINK_FAULT_API __attribute__((visibility("default")))
#else
#define DGRAMLINK_FAULT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum dgramlink_fault_kind {
  /* The function fails with errno = value without doing its work: -1
   * (access, bind, clock_gettime, connect, fcntl, poll, recvfrom (no datagram
   * is consumed), send, socket, unlink, writev (nothing is written)), NULL
   * (malloc, calloc). close closes the descriptor first, then returns -1
   * (Linux releases it even when close reports EINTR or EIO). getaddrinfo
   * returns EAI_SYSTEM and sets *res to the poison list (below). value > 0. */
  DGRAMLINK_FAULT_ERRNO = 0,
  /* writev: the real writev of the first `value` bytes of the iovecs, its
   * result returned. send: the real send of the whole datagram, then `value`
   * returned in place of the real count (a send that fails fails as it did).
   * value >= 0. */
  DGRAMLINK_FAULT_SHORT = 1,
  /* getaddrinfo: returns `value` (an EAI_* code, not 0) without asking the
   * resolver, and sets *res to the poison list, (struct addrinfo*)1, which
   * crashes a library that walks it; freeaddrinfo of it counts as a bad free
   * and is not passed on. */
  DGRAMLINK_FAULT_RESOLVER = 2,
  /* The macOS host only (tests/macos-host/faults.h), which converts the
   * other kinds' values from Linux numbering: getaddrinfo returns `value` as
   * macOS's own code, unconverted, for the codes Linux has no name for
   * (EAI_BADHINTS, EAI_PROTOCOL) and for one that no system defines. The
   * shim refuses it. value != 0. */
  DGRAMLINK_FAULT_TARGET_RESOLVER = 3
};

struct dgramlink_fault {
  const char* function; /* a name of the table, e.g. "writev" */
  int nth;              /* fires at the library's nth (1-based) call of it after arming */
  int kind;             /* enum dgramlink_fault_kind */
  int value;
};

/* Resets every call counter, the fired count and the bad frees to zero, then
 * arms up to 8 faults; each fires once. 0, or -1 (and nothing changes) for an
 * unknown function, a kind the function does not take (a "cannot fail" one
 * takes none), nth < 1, a bad value, the same function and nth twice, or
 * count outside 0..8. Arming no fault is a reset. */
DGRAMLINK_FAULT_API int dgramlink_fault_arm(const struct dgramlink_fault* faults, int count);
/* No armed fault fires any more; the counters keep counting. */
DGRAMLINK_FAULT_API void dgramlink_fault_disarm(void);
/* The library's calls of `function` since the last arm (since the patch
 * before any); -1 for a name the table lacks. */
DGRAMLINK_FAULT_API int dgramlink_fault_calls(const char* function);
/* How many of the armed faults fired. */
DGRAMLINK_FAULT_API int dgramlink_fault_fired(void);
/* Lists getaddrinfo gave the library that it has not given back yet. */
DGRAMLINK_FAULT_API int dgramlink_fault_live_address_lists(void);
/* freeaddrinfo calls (since the last arm) of a list that was not given out
 * (NULL and the poison list among them) or was given back already; such a
 * call is not passed on to the C library. */
DGRAMLINK_FAULT_API int dgramlink_fault_bad_frees(void);
/* 1 once an object has been patched. */
DGRAMLINK_FAULT_API int dgramlink_fault_attached(void);
/* The undefined symbols of the patched objects that the table lacks (the
 * weak toolchain ones excluded), comma separated and sorted, "" when none.
 * The text stays valid until the next patch. */
DGRAMLINK_FAULT_API const char* dgramlink_fault_unknown_imports(void);
/* Patches the loaded object at `path` (a path, or a base name) now, as if it
 * had just been loaded: 0, or -1 when no such object is loaded or a slot
 * could not be written. */
DGRAMLINK_FAULT_API int dgramlink_fault_attach(const char* path);

/* The table: every function the shim knows, by index from 0. */
DGRAMLINK_FAULT_API int dgramlink_fault_table_size(void);
/* NULL outside the table. */
DGRAMLINK_FAULT_API const char* dgramlink_fault_table_name(int i);
/* 1 when faults can be armed on it, 0 for a "cannot fail" entry, -1 outside the table. */
DGRAMLINK_FAULT_API int dgramlink_fault_table_can_fail(int i);
/* 1 when a patched object imports it (under any of its names), 0 when none
 * does, -1 outside the table. */
DGRAMLINK_FAULT_API int dgramlink_fault_table_imported(int i);

#ifdef __cplusplus
}
#endif

#endif
