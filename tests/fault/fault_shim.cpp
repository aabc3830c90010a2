// The fault-injection shim (see fault_shim.h for its API).
//
// Telling the library's calls from everyone else's by return address does
// not work: the library's code tail-calls (jmp close@plt), so close returns
// straight into the library's caller, the JVM. The shim rewrites the
// library's own GOT instead: every JUMP_SLOT or GLOB_DAT slot of a function
// the table knows gets the wrapper's address. The wrappers call the C
// library's functions by their own names (the shim defines none of them but
// dlopen), so nothing recurses, and no other object's calls are touched.
//
// The slots of each processor (see slot_kind):
// - x86_64: R_X86_64_JUMP_SLOT (calls through the PLT) and R_X86_64_GLOB_DAT
//   (-fno-plt calls, and function addresses taken).
// - aarch64: R_AARCH64_JUMP_SLOT and R_AARCH64_GLOB_DAT, the same two forms.
// - ppc64le (ELFv2): R_PPC64_JMP_SLOT, of the PLT stubs and of GCC's inline
//   -fno-plt sequences alike. On ELFv2 a C function pointer is the function's
//   global entry point, and every PLT call loads r12 from the slot before it
//   branches there, so the entry computes its TOC from r12: a wrapper's
//   address goes into a slot as it is, with no descriptor and no TOC of the
//   library's in the way (the caller restores its own r2 after the call).
#if !defined(__linux__) ||                           \
    !(defined(__x86_64__) || defined(__aarch64__) || \
      (defined(__powerpc64__) && defined(_CALL_ELF) && _CALL_ELF == 2 && defined(__LITTLE_ENDIAN__)))
#error "the fault-injection shim patches x86_64, aarch64 and ppc64le (ELFv2) Linux objects only"
#endif

#include "fault_shim.h"

#include "fault_plan.h"

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <netdb.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using dgramlink::fault_plan::Fired;
using dgramlink::fault_plan::kErrnoBit;
using dgramlink::fault_plan::kResolverBit;
using dgramlink::fault_plan::kShortBit;

// ---------------------------------------------------------------------------
// The table.

enum Fn : int {
  // Faults can be injected.
  kAccess,
  kBind,
  kCalloc,
  kClockGettime,
  kClose,
  kConnect,
  kFcntl,
  kGetaddrinfo,
  kMalloc,
  kPoll,
  kRecvfrom,
  kSend,
  kSocket,
  kUnlink,
  kWritev,
  // Cannot fail: counted only.
  kErrnoLocation,
  kFree,
  kFreeaddrinfo,
  kGaiStrerror,
  kMemchr,
  kMemcpy,
  kMemmove,
  kMemset,
  kStrerror,
  kStrlen,
  // Cannot fail, and never returns: in the table, left unpatched.
  kStackChkFail,
  // Not a function: the stack protector's canary word, which aarch64's
  // glibc exports as data (x86_64 and ppc64le keep it in the thread's
  // control block). Known, so that the inventory holds every import; no
  // call to count, its GLOB_DAT slot left as the loader wrote it.
  kStackChkGuard,
  kFnCount
};

struct Function {
  Fn fn;
  const char* name;
  unsigned kinds;  // the fault kinds it takes; 0: cannot fail
};

constexpr Function kFunctions[] = {
    {kAccess, "access", kErrnoBit},
    {kBind, "bind", kErrnoBit},
    {kCalloc, "calloc", kErrnoBit},
    {kClockGettime, "clock_gettime", kErrnoBit},
    {kClose, "close", kErrnoBit},
    {kConnect, "connect", kErrnoBit},
    {kFcntl, "fcntl", kErrnoBit},
    {kGetaddrinfo, "getaddrinfo", kErrnoBit | kResolverBit},
    {kMalloc, "malloc", kErrnoBit},
    {kPoll, "poll", kErrnoBit},
    {kRecvfrom, "recvfrom", kErrnoBit},
    {kSend, "send", kErrnoBit | kShortBit},
    {kSocket, "socket", kErrnoBit},
    {kUnlink, "unlink", kErrnoBit},
    {kWritev, "writev", kErrnoBit | kShortBit},
    {kErrnoLocation, "__errno_location", 0},
    {kFree, "free", 0},
    {kFreeaddrinfo, "freeaddrinfo", 0},
    {kGaiStrerror, "gai_strerror", 0},
    {kMemchr, "memchr", 0},
    {kMemcpy, "memcpy", 0},
    {kMemmove, "memmove", 0},
    {kMemset, "memset", 0},
    {kStrerror, "strerror", 0},
    {kStrlen, "strlen", 0},
    {kStackChkFail, "__stack_chk_fail", 0},
    {kStackChkGuard, "__stack_chk_guard", 0},
};
static_assert(sizeof kFunctions / sizeof kFunctions[0] == kFnCount);
static_assert(kFnCount <= dgramlink::fault_plan::kMaxFunctions);

constexpr bool table_in_order() {
  for (int i = 0; i < kFnCount; ++i) {
    if (kFunctions[i].fn != i) return false;
  }
  return true;
}
static_assert(table_in_order(), "kFunctions must follow the order of Fn");

// Weak references every toolchain leaves in a shared object; not the
// library's imports.
bool is_toolchain_symbol(const char* name) {
  return std::strcmp(name, "__cxa_finalize") == 0 || std::strcmp(name, "__gmon_start__") == 0 ||
         std::strncmp(name, "_ITM_", 5) == 0 || std::strcmp(name, "_Jv_RegisterClasses") == 0;
}

addrinfo* const kPoisonList = reinterpret_cast<addrinfo*>(std::uintptr_t{1});

// Every wrapper starts here: counts the call, and hands back the fault that
// fires at it, if one does.
Fired enter(Fn fn) { return dgramlink::fault_plan::enter(fn); }

// ---------------------------------------------------------------------------
// The trace, on standard error only.

bool tracing() {
  static const bool on = [] {
    const char* value = std::getenv("DGRAMLINK_FAULT_TRACE");
    return value != nullptr && *value != '\0';
  }();
  return on;
}

void write_stderr(const char* text, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(2, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

__attribute__((format(printf, 1, 2))) void trace_line(const char* format, ...) {
  const int saved = errno;
  char line[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) write_stderr(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
  errno = saved;
}

const char* kind_name(int kind) {
  switch (kind) {
    case DGRAMLINK_FAULT_ERRNO:
      return "errno";
    case DGRAMLINK_FAULT_SHORT:
      return "short";
    case DGRAMLINK_FAULT_RESOLVER:
      return "resolver";
    default:
      return "?";
  }
}

void trace_call(Fn fn, const char* result, const Fired& f, int err) {
  if (f.fired) {
    trace_line(
        "dgramlink-fault: %s = %s, errno %d (fault: %s %d)\n", kFunctions[fn].name, result, err, kind_name(f.kind),
        f.value);
  } else {
    trace_line("dgramlink-fault: %s = %s, errno %d\n", kFunctions[fn].name, result, err);
  }
}

// Each wrapper returns through done(): the trace, with errno kept as the
// call left it.
template <class R>
R done(Fn fn, R result, const Fired& f) {
  if (!tracing()) return result;
  const int err = errno;
  char text[32];
  if constexpr (std::is_pointer_v<R>) {
    std::snprintf(text, sizeof text, "%p", static_cast<const void*>(result));
  } else if constexpr (std::is_signed_v<R>) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(result));
  } else {
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(result));
  }
  trace_call(fn, text, f, err);
  errno = err;
  return result;
}

void done_void(Fn fn, const char* what, const Fired& f) {
  if (!tracing()) return;
  const int err = errno;
  trace_call(fn, what, f, err);
  errno = err;
}

// The C library's own definition of a name the shim has no declaration for
// (the fortified and large-file variants).
template <class F>
F next_definition(std::atomic<void*>& cache, const char* name) {
  void* p = cache.load(std::memory_order_acquire);
  if (p == nullptr) {
    p = dlsym(RTLD_NEXT, name);
    cache.store(p, std::memory_order_release);
  }
  F f;
  static_assert(sizeof f == sizeof p);
  std::memcpy(&f, &p, sizeof f);
  return f;
}

// ---------------------------------------------------------------------------
// The wrappers.

int w_access(const char* path, int mode) {
  const Fired f = enter(kAccess);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) {
    errno = f.value;
    return done(kAccess, -1, f);
  }
  return done(kAccess, ::access(path, mode), f);
}

int w_bind(int fd, const sockaddr* address, socklen_t length) {
  const Fired f = enter(kBind);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) {
    errno = f.value;
    return done(kBind, -1, f);
  }
  return done(kBind, ::bind(fd, address, length), f);
}

void* w_calloc(std::size_t count, std::size_t size) {
  const Fired f = enter(kCalloc);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) {
    errno = f.value;
    return done(kCalloc, static_cast<void*>(nullptr), f);
  }
  return done(kCalloc, std::calloc(count, size), f);
}

int w_clock_gettime(clockid_t clock, timespec* time) {
  const Fired f = enter(kClockGettime);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) {
    errno = f.value;
    return done(kClockGettime, -1, f);
  }
  return done(kClockGettime, ::clock_gettime(clock, time), f);
}

int w_close(int fd) {
  const Fired f = enter(kClose);
  const int result = ::close(fd);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) {
    // The descriptor is gone either way, as after a real EINTR or EIO.
    errno = f.value;
    return done(kClose, -1, f);
  }
  return done(kClose, result, f);
}

int w_connect(int fd, const sockaddr* address, socklen_t length) {
  const Fired f = enter(kConnect);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) {
    errno = f.value;
    return done(kConnect, -1, f);
  }
  return done(kConnect, ::connect(fd, address, length), f);
}

// fcntl's third argument, when there is one, is an int, a long or a pointer:
// taken as a pointer and passed on as such, as the C library does itself.
int w_fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  const Fired f = enter(kFcntl);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) {
    errno = f.value;
    return done(kFcntl, -1, f);
  }
  return done(kFcntl, ::fcntl(fd, command, argument), f);
}

std::atomic<void*> g_fcntl64{nullptr};
int w_fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  const Fired f = enter(kFcntl);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) {
    errno = f.value;
    return done(kFcntl, -1, f);
  }
  auto real = next_definition<int (*)(int, int, ...)>(g_fcntl64, "fcntl64");
  return done(kFcntl, real(fd, command, argument), f);
}

int w_getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** list) {
  const Fired f = enter(kGetaddrinfo);
  if (f.fired) {
    // No question goes to the resolver; *list is left poisoned, so that a
    // library that walks or frees it after a failure is caught.
    if (list != nullptr) *list = kPoisonList;
    if (f.kind == DGRAMLINK_FAULT_ERRNO) {
      errno = f.value;
      return done(kGetaddrinfo, EAI_SYSTEM, f);
    }
    return done(kGetaddrinfo, f.value, f);
  }
  const int result = ::getaddrinfo(node, service, hints, list);
  if (result == 0 && list != nullptr && *list != nullptr) {
    const int saved = errno;
    dgramlink::fault_plan::list_given(*list);
    errno = saved;
  }
  return done(kGetaddrinfo, result, f);
}

void* w_malloc(std::size_t size) {
  const Fired f = enter(kMalloc);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) {
    errno = f.value;
    return done(kMalloc, static_cast<void*>(nullptr), f);
  }
  return done(kMalloc, std::malloc(size), f);
}

int w_poll(pollfd* fds, nfds_t count, int timeout) {
  const Fired f = enter(kPoll);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) {
    errno = f.value;
    return done(kPoll, -1, f);
  }
  return done(kPoll, ::poll(fds, count, timeout), f);
}

std::atomic<void*> g_poll_chk{nullptr};
int w_poll_chk(pollfd* fds, nfds_t count, int timeout, std::size_t fds_length) {
  const Fired f = enter(kPoll);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) {
    errno = f.value;
    return done(kPoll, -1, f);
  }
  auto real = next_definition<int (*)(pollfd*, nfds_t, int, std::size_t)>(g_poll_chk, "__poll_chk");
  return done(kPoll, real(fds, count, timeout, fds_length), f);
}

ssize_t w_recvfrom(int fd, void* buffer, std::size_t length, int flags, sockaddr* address, socklen_t* address_length) {
  const Fired f = enter(kRecvfrom);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) {
    // Nothing is taken off the socket.
    errno = f.value;
    return done(kRecvfrom, ssize_t{-1}, f);
  }
  return done(kRecvfrom, ::recvfrom(fd, buffer, length, flags, address, address_length), f);
}

std::atomic<void*> g_recvfrom_chk{nullptr};
ssize_t w_recvfrom_chk(
    int fd, void* buffer, std::size_t length, std::size_t buffer_length, int flags, sockaddr* address,
    socklen_t* address_length) {
  const Fired f = enter(kRecvfrom);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) {
    errno = f.value;
    return done(kRecvfrom, ssize_t{-1}, f);
  }
  auto real = next_definition<ssize_t (*)(int, void*, std::size_t, std::size_t, int, sockaddr*, socklen_t*)>(
      g_recvfrom_chk, "__recvfrom_chk");
  return done(kRecvfrom, real(fd, buffer, length, buffer_length, flags, address, address_length), f);
}

ssize_t w_send(int fd, const void* buffer, std::size_t length, int flags) {
  const Fired f = enter(kSend);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) {
    errno = f.value;
    return done(kSend, ssize_t{-1}, f);
  }
  const ssize_t sent = ::send(fd, buffer, length, flags);
  if (f.is(DGRAMLINK_FAULT_SHORT) && sent >= 0) {
    // The whole datagram went; the library is told only part of it did.
    return done(kSend, static_cast<ssize_t>(f.value), f);
  }
  return done(kSend, sent, f);
}

int w_socket(int domain, int type, int protocol) {
  const Fired f = enter(kSocket);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) {
    errno = f.value;
    return done(kSocket, -1, f);
  }
  return done(kSocket, ::socket(domain, type, protocol), f);
}

int w_unlink(const char* path) {
  const Fired f = enter(kUnlink);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) {
    errno = f.value;
    return done(kUnlink, -1, f);
  }
  return done(kUnlink, ::unlink(path), f);
}

ssize_t w_writev(int fd, const iovec* vectors, int count) {
  const Fired f = enter(kWritev);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) {
    errno = f.value;
    return done(kWritev, ssize_t{-1}, f);
  }
  if (f.is(DGRAMLINK_FAULT_SHORT)) {
    const std::vector<iovec> cut =
        dgramlink::fault_plan::first_bytes(vectors, count, static_cast<std::size_t>(f.value));
    return done(kWritev, ::writev(fd, cut.data(), static_cast<int>(cut.size())), f);
  }
  return done(kWritev, ::writev(fd, vectors, count), f);
}

int* w_errno_location() {
  const Fired f = enter(kErrnoLocation);
  return done(kErrnoLocation, ::__errno_location(), f);
}

void w_free(void* p) {
  const Fired f = enter(kFree);
  std::free(p);
  done_void(kFree, "void", f);
}

void w_freeaddrinfo(addrinfo* list) {
  const Fired f = enter(kFreeaddrinfo);
  if (dgramlink::fault_plan::list_taken_back(list)) {
    ::freeaddrinfo(list);
    done_void(kFreeaddrinfo, "void", f);
  } else {
    done_void(kFreeaddrinfo, "bad free, not passed on", f);
  }
}

const char* w_gai_strerror(int code) {
  const Fired f = enter(kGaiStrerror);
  return done(kGaiStrerror, ::gai_strerror(code), f);
}

void* w_memchr(const void* p, int c, std::size_t n) {
  const Fired f = enter(kMemchr);
  return done(kMemchr, const_cast<void*>(std::memchr(p, c, n)), f);
}

void* w_memcpy(void* to, const void* from, std::size_t n) {
  const Fired f = enter(kMemcpy);
  return done(kMemcpy, std::memcpy(to, from, n), f);
}

std::atomic<void*> g_memcpy_chk{nullptr};
void* w_memcpy_chk(void* to, const void* from, std::size_t n, std::size_t to_length) {
  const Fired f = enter(kMemcpy);
  auto real = next_definition<void* (*)(void*, const void*, std::size_t, std::size_t)>(g_memcpy_chk, "__memcpy_chk");
  return done(kMemcpy, real(to, from, n, to_length), f);
}

void* w_memmove(void* to, const void* from, std::size_t n) {
  const Fired f = enter(kMemmove);
  return done(kMemmove, std::memmove(to, from, n), f);
}

std::atomic<void*> g_memmove_chk{nullptr};
void* w_memmove_chk(void* to, const void* from, std::size_t n, std::size_t to_length) {
  const Fired f = enter(kMemmove);
  auto real = next_definition<void* (*)(void*, const void*, std::size_t, std::size_t)>(g_memmove_chk, "__memmove_chk");
  return done(kMemmove, real(to, from, n, to_length), f);
}

void* w_memset(void* to, int c, std::size_t n) {
  const Fired f = enter(kMemset);
  return done(kMemset, std::memset(to, c, n), f);
}

std::atomic<void*> g_memset_chk{nullptr};
void* w_memset_chk(void* to, int c, std::size_t n, std::size_t to_length) {
  const Fired f = enter(kMemset);
  auto real = next_definition<void* (*)(void*, int, std::size_t, std::size_t)>(g_memset_chk, "__memset_chk");
  return done(kMemset, real(to, c, n, to_length), f);
}

char* w_strerror(int code) {
  const Fired f = enter(kStrerror);
  return done(kStrerror, std::strerror(code), f);
}

std::size_t w_strlen(const char* s) {
  const Fired f = enter(kStrlen);
  return done(kStrlen, std::strlen(s), f);
}

// The names an object may import for each function of the table, with the
// wrapper its slots get: the plain name, and the variants a compiler emits
// for it (fortified, large-file). 0: known, left unpatched.
struct Import {
  const char* name;
  Fn fn;
  std::uintptr_t wrapper;
};

template <class F>
std::uintptr_t address_of(F* f) {
  return reinterpret_cast<std::uintptr_t>(f);
}

const Import* find_import(const char* name) {
  static const Import imports[] = {
      {"access", kAccess, address_of(&w_access)},
      {"bind", kBind, address_of(&w_bind)},
      {"calloc", kCalloc, address_of(&w_calloc)},
      {"clock_gettime", kClockGettime, address_of(&w_clock_gettime)},
      {"close", kClose, address_of(&w_close)},
      {"connect", kConnect, address_of(&w_connect)},
      {"fcntl", kFcntl, address_of(&w_fcntl)},
      {"fcntl64", kFcntl, address_of(&w_fcntl64)},
      {"getaddrinfo", kGetaddrinfo, address_of(&w_getaddrinfo)},
      {"malloc", kMalloc, address_of(&w_malloc)},
      {"poll", kPoll, address_of(&w_poll)},
      {"__poll_chk", kPoll, address_of(&w_poll_chk)},
      {"recvfrom", kRecvfrom, address_of(&w_recvfrom)},
      {"__recvfrom_chk", kRecvfrom, address_of(&w_recvfrom_chk)},
      {"send", kSend, address_of(&w_send)},
      {"socket", kSocket, address_of(&w_socket)},
      {"unlink", kUnlink, address_of(&w_unlink)},
      {"writev", kWritev, address_of(&w_writev)},
      {"__errno_location", kErrnoLocation, address_of(&w_errno_location)},
      {"free", kFree, address_of(&w_free)},
      {"freeaddrinfo", kFreeaddrinfo, address_of(&w_freeaddrinfo)},
      {"gai_strerror", kGaiStrerror, address_of(&w_gai_strerror)},
      {"memchr", kMemchr, address_of(&w_memchr)},
      {"memcpy", kMemcpy, address_of(&w_memcpy)},
      {"__memcpy_chk", kMemcpy, address_of(&w_memcpy_chk)},
      {"memmove", kMemmove, address_of(&w_memmove)},
      {"__memmove_chk", kMemmove, address_of(&w_memmove_chk)},
      {"memset", kMemset, address_of(&w_memset)},
      {"__memset_chk", kMemset, address_of(&w_memset_chk)},
      {"strerror", kStrerror, address_of(&w_strerror)},
      {"strlen", kStrlen, address_of(&w_strlen)},
      {"__stack_chk_fail", kStackChkFail, 0},
      {"__stack_chk_guard", kStackChkGuard, 0},
  };
  for (const Import& i : imports) {
    if (std::strcmp(i.name, name) == 0) return &i;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Patching an object's GOT.

std::mutex g_patch_mutex;            // one patch at a time; guards g_unknown
std::vector<std::string> g_unknown;  // sorted, unique
std::string g_unknown_text;

// The protection of the mapping that holds `page`, from /proc/self/maps:
// what the loader left there (read-only for the RELRO part), not what the
// program headers asked for. -1 when the page is not mapped.
int page_protection(std::uintptr_t page) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::string maps;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    maps.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t at = 0;
  while (at < maps.size()) {
    std::size_t end = maps.find('\n', at);
    if (end == std::string::npos) end = maps.size();
    const std::string line = maps.substr(at, end - at);
    at = end + 1;
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s", &low, &high, perms) != 3) continue;
    if (page < low || page >= high) continue;
    int prot = PROT_NONE;
    if (perms[0] == 'r') prot |= PROT_READ;
    if (perms[1] == 'w') prot |= PROT_WRITE;
    if (perms[2] == 'x') prot |= PROT_EXEC;
    return prot;
  }
  return -1;
}

// One loaded object, read through its program headers and its dynamic
// section as they are in memory.
struct Image {
  const char* name = "";
  ElfW(Addr) base = 0;  // l_addr: what the loader added to every address
  ElfW(Addr) low = 0;   // the mapped range of its PT_LOAD segments
  ElfW(Addr) high = 0;
  const ElfW(Sym) * symbols = nullptr;
  std::size_t symbol_count = 0;
  const char* strings = nullptr;
  std::size_t strings_size = 0;
  const ElfW(Rela) * jump_relocs = nullptr;  // DT_JMPREL, DT_PLTRELSZ
  std::size_t jump_relocs_size = 0;
  const ElfW(Rela) * relocs = nullptr;  // DT_RELA, DT_RELASZ
  std::size_t relocs_size = 0;
  std::size_t reloc_entry = sizeof(ElfW(Rela));
  int relocated_pointers = 0;  // d_ptr values the loader had already relocated
  int file_pointers = 0;       // d_ptr values still as in the file
  const char* error = nullptr;

  bool inside(ElfW(Addr) a, std::size_t n = 1) const { return a >= low && a < high && high - a >= n; }

  // A d_ptr of the dynamic section as an address. glibc rewrites some of
  // them in place (adding l_addr) where the dynamic section is writable, as
  // on x86_64, and leaves others (and all of them where it is read-only) as
  // in the file: whichever lies inside the object is the one.
  ElfW(Addr) address(ElfW(Addr) d_ptr) {
    if (inside(d_ptr)) {
      ++relocated_pointers;
      return d_ptr;
    }
    if (inside(d_ptr + base)) {
      ++file_pointers;
      return d_ptr + base;
    }
    return 0;
  }
};

// The number of entries of .dynsym, which the dynamic section does not
// hold: the hash table tells (DT_HASH's nchain, or past the last chain of
// DT_GNU_HASH).
std::size_t count_symbols(const Image& image, ElfW(Addr) hash, ElfW(Addr) gnu_hash) {
  if (hash != 0 && image.inside(hash, 8)) {
    return reinterpret_cast<const std::uint32_t*>(hash)[1];
  }
  if (gnu_hash == 0 || !image.inside(gnu_hash, 16)) return 0;
  const auto* header = reinterpret_cast<const std::uint32_t*>(gnu_hash);
  const std::uint32_t bucket_count = header[0];
  const std::uint32_t symbol_offset = header[1];
  const std::uint32_t bloom_size = header[2];
  const auto* bloom = reinterpret_cast<const ElfW(Addr)*>(header + 4);
  const auto* buckets = reinterpret_cast<const std::uint32_t*>(bloom + bloom_size);
  const std::uint32_t* chains = buckets + bucket_count;
  std::uint32_t last = 0;
  for (std::uint32_t b = 0; b < bucket_count; ++b) last = std::max(last, buckets[b]);
  if (last < symbol_offset) return symbol_offset;  // no defined symbol is hashed
  while ((chains[last - symbol_offset] & 1u) == 0) ++last;
  return std::size_t{last} + 1;
}

bool read_image(const dl_phdr_info& info, Image& image) {
  image.name = info.dlpi_name != nullptr ? info.dlpi_name : "";
  image.base = info.dlpi_addr;
  const ElfW(Phdr)* dynamic_header = nullptr;
  bool any_load = false;
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info.dlpi_phdr[i];
    if (p.p_type == PT_LOAD) {
      const ElfW(Addr) from = image.base + p.p_vaddr;
      const ElfW(Addr) to = from + p.p_memsz;
      image.low = any_load ? std::min(image.low, from) : from;
      image.high = any_load ? std::max(image.high, to) : to;
      any_load = true;
    } else if (p.p_type == PT_DYNAMIC) {
      dynamic_header = &p;
    }
  }
  if (!any_load || dynamic_header == nullptr) {
    image.error = "no PT_LOAD or no PT_DYNAMIC";
    return false;
  }

  ElfW(Addr) hash = 0;
  ElfW(Addr) gnu_hash = 0;
  ElfW(Sxword) plt_rel_kind = DT_RELA;
  const auto* dynamic = reinterpret_cast<const ElfW(Dyn)*>(image.base + dynamic_header->p_vaddr);
  for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB:
        image.symbols = reinterpret_cast<const ElfW(Sym)*>(image.address(d->d_un.d_ptr));
        break;
      case DT_STRTAB:
        image.strings = reinterpret_cast<const char*>(image.address(d->d_un.d_ptr));
        break;
      case DT_STRSZ:
        image.strings_size = d->d_un.d_val;
        break;
      case DT_JMPREL:
        image.jump_relocs = reinterpret_cast<const ElfW(Rela)*>(image.address(d->d_un.d_ptr));
        break;
      case DT_PLTRELSZ:
        image.jump_relocs_size = d->d_un.d_val;
        break;
      case DT_PLTREL:
        plt_rel_kind = static_cast<ElfW(Sxword)>(d->d_un.d_val);
        break;
      case DT_RELA:
        image.relocs = reinterpret_cast<const ElfW(Rela)*>(image.address(d->d_un.d_ptr));
        break;
      case DT_RELASZ:
        image.relocs_size = d->d_un.d_val;
        break;
      case DT_RELAENT:
        image.reloc_entry = d->d_un.d_val;
        break;
      case DT_HASH:
        hash = image.address(d->d_un.d_ptr);
        break;
      case DT_GNU_HASH:
        gnu_hash = image.address(d->d_un.d_ptr);
        break;
      default:
        break;
    }
  }
  if (image.symbols == nullptr || image.strings == nullptr) {
    image.error = "no DT_SYMTAB or DT_STRTAB inside the object";
    return false;
  }
  if (plt_rel_kind != DT_RELA || image.reloc_entry != sizeof(ElfW(Rela))) {
    image.error = "relocations other than Elf64_Rela";
    return false;
  }
  image.symbol_count = count_symbols(image, hash, gnu_hash);
  if (image.symbol_count == 0) {
    image.error = "no DT_HASH or DT_GNU_HASH to count the symbols by";
    return false;
  }
  return true;
}

const char* symbol_name(const Image& image, std::size_t index) {
  if (index == 0 || index >= image.symbol_count) return nullptr;
  const ElfW(Word) offset = image.symbols[index].st_name;
  if (offset == 0 || offset >= image.strings_size) return nullptr;
  return image.strings + offset;
}

// What a relocation of this processor's makes of its slot: a call's slot
// (the PLT's), a data slot holding a function's address, or neither.
enum class SlotKind { none, jump, data };

SlotKind slot_kind(std::uint64_t type) {
#if defined(__x86_64__)
  if (type == R_X86_64_JUMP_SLOT) return SlotKind::jump;
  if (type == R_X86_64_GLOB_DAT) return SlotKind::data;
#elif defined(__aarch64__)
  if (type == R_AARCH64_JUMP_SLOT) return SlotKind::jump;
  if (type == R_AARCH64_GLOB_DAT) return SlotKind::data;
#elif defined(__powerpc64__)
  if (type == R_PPC64_JMP_SLOT) return SlotKind::jump;
#endif
  return SlotKind::none;
}

struct Slot {
  ElfW(Addr) at;
  std::uintptr_t value;
};

// Writes the slots, page by page: made writable for the write, then given
// back the protection it had (the GOT of a BIND_NOW library is RELRO, read-only).
bool write_slots(std::vector<Slot>& slots, const char*& error) {
  const auto page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.at < b.at; });
  std::size_t i = 0;
  while (i < slots.size()) {
    const std::uintptr_t page = slots[i].at & ~(page_size - 1);
    std::size_t end = i;
    while (end < slots.size() && (slots[end].at & ~(page_size - 1)) == page) ++end;
    const int prot = page_protection(page);
    if (prot < 0) {
      error = "a GOT page is not in /proc/self/maps";
      return false;
    }
    void* start = reinterpret_cast<void*>(page);
    const bool read_only = (prot & PROT_WRITE) == 0;
    if (read_only && ::mprotect(start, page_size, prot | PROT_WRITE) != 0) {
      error = "mprotect could not make a GOT page writable";
      return false;
    }
    for (std::size_t k = i; k < end; ++k) {
      __atomic_store_n(reinterpret_cast<std::uintptr_t*>(slots[k].at), slots[k].value, __ATOMIC_RELEASE);
    }
    if (read_only && ::mprotect(start, page_size, prot) != 0) {
      error = "mprotect could not give a GOT page its protection back";
      return false;
    }
    i = end;
  }
  return true;
}

// Takes the object's imports into the inventory, and points its slots of
// the table's functions at the wrappers. Called with g_patch_mutex held.
bool patch(const dl_phdr_info& info) {
  Image image;
  if (!read_image(info, image)) {
    if (tracing()) trace_line("dgramlink-fault: cannot patch %s: %s\n", image.name, image.error);
    return false;
  }

  std::vector<std::string> unknown;
  for (std::size_t s = 1; s < image.symbol_count; ++s) {
    if (image.symbols[s].st_shndx != SHN_UNDEF) continue;
    const char* name = symbol_name(image, s);
    if (name == nullptr || is_toolchain_symbol(name)) continue;
    if (const Import* known = find_import(name)) {
      dgramlink::fault_plan::mark_imported(known->fn);
      continue;
    }
    unknown.emplace_back(name);
  }

  std::vector<Slot> slots;
  int jump_slots = 0;
  int data_slots = 0;
  const char* error = nullptr;
  auto scan = [&](const ElfW(Rela) * relocs, std::size_t size) {
    if (relocs == nullptr) return;
    for (std::size_t r = 0; r < size / sizeof(ElfW(Rela)); ++r) {
      const ElfW(Rela)& rela = relocs[r];
      const SlotKind kind = slot_kind(ELF64_R_TYPE(rela.r_info));
      if (kind == SlotKind::none) continue;
      const char* name = symbol_name(image, ELF64_R_SYM(rela.r_info));
      if (name == nullptr) continue;
      const Import* import = find_import(name);
      if (import == nullptr || import->wrapper == 0) continue;
      const ElfW(Addr) at = image.base + rela.r_offset;
      if (!image.inside(at, sizeof(std::uintptr_t)) || at % sizeof(std::uintptr_t) != 0) {
        error = "a slot outside the object";
        continue;
      }
      (kind == SlotKind::jump ? jump_slots : data_slots) += 1;
      if (*reinterpret_cast<const std::uintptr_t*>(at) != import->wrapper) slots.push_back({at, import->wrapper});
    }
  };
  scan(image.jump_relocs, image.jump_relocs_size);
  scan(image.relocs, image.relocs_size);
  const std::size_t written = slots.size();
  if (error == nullptr) write_slots(slots, error);

  for (std::string& name : unknown) g_unknown.push_back(std::move(name));
  std::sort(g_unknown.begin(), g_unknown.end());
  g_unknown.erase(std::unique(g_unknown.begin(), g_unknown.end()), g_unknown.end());
  std::string text;
  for (const std::string& name : g_unknown) {
    if (!text.empty()) text += ',';
    text += name;
  }
  if (text != g_unknown_text) g_unknown_text = text;

  if (tracing()) {
    trace_line(
        "dgramlink-fault: %s %s at %#" PRIxPTR
        ": %d JUMP_SLOT and %d GLOB_DAT slots of the table, %zu written; "
        "%d dynamic-section pointers already relocated by the loader, %d as in the file; unknown imports: [%s]%s%s\n",
        error == nullptr ? "patched" : "failed to patch", image.name, static_cast<std::uintptr_t>(image.base),
        jump_slots, data_slots, written, image.relocated_pointers, image.file_pointers, g_unknown_text.c_str(),
        error == nullptr ? "" : ": ", error == nullptr ? "" : error);
  }
  if (error != nullptr) return false;
  dgramlink::fault_plan::mark_attached();
  return true;
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

// Which objects to patch: a base name matches every object of that file
// name; a path, the object at that file (both resolved by realpath).
struct Wanted {
  const char* name;
  bool is_path;
  std::string real;  // realpath of a path; empty when it does not resolve
  int matched = 0;
  int failed = 0;
};

bool matches(const char* object, const Wanted& wanted) {
  if (object == nullptr || *object == '\0') return false;
  if (std::strcmp(base_name(object), base_name(wanted.name)) != 0) return false;
  if (!wanted.is_path) return true;
  if (std::strcmp(object, wanted.name) == 0) return true;
  if (wanted.real.empty()) return false;
  char* real = ::realpath(object, nullptr);
  const bool same = real != nullptr && wanted.real == real;
  std::free(real);
  return same;
}

int patch_matching(dl_phdr_info* info, std::size_t, void* data) {
  auto* wanted = static_cast<Wanted*>(data);
  if (!matches(info->dlpi_name, *wanted)) return 0;
  ++wanted->matched;
  if (!patch(*info)) ++wanted->failed;
  return 0;
}

// Patches every loaded object `name` stands for; false when none is loaded
// or one could not be patched. Slots already pointing at a wrapper are not
// written again, so this is cheap to repeat.
bool patch_loaded(const char* name) {
  const int saved = errno;
  Wanted wanted{name, std::strchr(name, '/') != nullptr, {}};
  if (wanted.is_path) {
    char* real = ::realpath(name, nullptr);
    if (real != nullptr) wanted.real = real;
    std::free(real);
  }
  {
    std::lock_guard<std::mutex> lock(g_patch_mutex);
    dl_iterate_phdr(patch_matching, &wanted);
  }
  errno = saved;
  return wanted.matched > 0 && wanted.failed == 0;
}

const char* library_name() {
  const char* name = std::getenv("DGRAMLINK_FAULT_LIBRARY");
  return name != nullptr && *name != '\0' ? name : "libdgramlink.so";
}

}  // namespace

// ---------------------------------------------------------------------------
// dlopen: the real one, then the library's GOT is patched if it is loaded now
// (on its own, or as a dependency of what was asked for).
//
// The real dlopen sees the shim as its caller: a name without a slash is not
// looked up in the caller's RUNPATH. The JVM loads by full path.
extern "C" DGRAMLINK_FAULT_API void* dlopen(const char* file, int mode) {
  using Dlopen = void* (*)(const char*, int);
  static std::atomic<void*> real{nullptr};
  const Dlopen next = next_definition<Dlopen>(real, "dlopen");
  if (next == nullptr) return nullptr;
  void* handle = next(file, mode);
  if (handle != nullptr) patch_loaded(library_name());
  return handle;
}

// ---------------------------------------------------------------------------
// The plan's hooks (fault_plan.h), and the API that fault_plan.cpp leaves to
// the shim.

namespace dgramlink::fault_plan {

int table_size() { return kFnCount; }
const char* table_name(int fn) { return kFunctions[fn].name; }
unsigned table_kinds(int fn) { return kFunctions[fn].kinds; }

// The wrappers take the values as they are armed.
bool value_for_call(int, int value, int& out) {
  out = value;
  return true;
}

}  // namespace dgramlink::fault_plan

extern "C" DGRAMLINK_FAULT_API const char* dgramlink_fault_unknown_imports(void) {
  std::lock_guard<std::mutex> lock(g_patch_mutex);
  return g_unknown_text.c_str();
}

extern "C" DGRAMLINK_FAULT_API int dgramlink_fault_attach(const char* path) {
  if (path == nullptr || *path == '\0') return -1;
  return patch_loaded(path) ? 0 : -1;
}
