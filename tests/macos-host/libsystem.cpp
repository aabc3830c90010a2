#include "libsystem.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "fault/fault_shim.h"
#include "faults.h"
#include "macos_values.h"
#include "support/macos_texts.h"

namespace dgramlink::macos_host {
namespace {

namespace m = dgramlink::macos;

// Structures the dylib and Linux share byte for byte; the others are
// converted below.
static_assert(m::k_size_timespec == sizeof(timespec) && m::k_offset_timespec_tv_nsec == offsetof(timespec, tv_nsec));
static_assert(m::k_size_iovec == sizeof(iovec) && m::k_offset_iovec_iov_len == offsetof(iovec, iov_len));
static_assert(
    m::k_size_pollfd == sizeof(pollfd) && m::k_offset_pollfd_events == offsetof(pollfd, events) &&
    m::k_offset_pollfd_revents == offsetof(pollfd, revents));

// ---------------------------------------------------------------------------
// Numbers: each group is a list of (macOS, Linux) pairs of the same name.
struct Pair {
  long long macos;
  long long linux_value;
};

// First pass over macos_values.def: only the errno entries produce a pair, and the other three
// macros expand to nothing.
#define DG_ERRNO(name) {m::k_##name, name},
#define DG_VALUE(group, name)
#define DG_OFFSET(type, member)
#define DG_SIZE(type)
constexpr Pair kErrnos[] = {
#include "macos_values.def"
};
#undef DG_ERRNO
// Second pass: errno entries now vanish and the DG_VALUE entries produce the rows.
#define DG_ERRNO(name)

#undef DG_VALUE
// An operand of # or ## is not macro-expanded, so k_##name keeps the constant's own name while the
// bare name becomes the number from Linux's headers. A name those headers lack fails to compile
// here.
#define DG_VALUE(group, name) {#group, {m::k_##name, name}},
struct GroupPair {
  const char* group;
  Pair pair;
};
// The groups keep equal numbers of different kinds apart, so a lookup has to name its group.
constexpr GroupPair kValues[] = {
#include "macos_values.def"
};
#undef DG_ERRNO
#undef DG_VALUE
#undef DG_OFFSET
#undef DG_SIZE

// Compares the text, since a caller's literal and the table's need not share one address.
bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// One value of `group`, either way; false when the other side has none.
bool to_linux(const char* group, long long macos, long long& linux_value) {
  for (const auto& v : kValues) {
    if (same(v.group, group) && v.pair.macos == macos) {
      linux_value = v.pair.linux_value;
      return true;
    }
  }
  return false;
}
bool to_macos(const char* group, long long linux_value, long long& macos) {
  for (const auto& v : kValues) {
    if (same(v.group, group) && v.pair.linux_value == linux_value) {
      macos = v.pair.macos;
      return true;
    }
  }
  return false;
}

// A set of flags of `group`, bit by bit; false when a macOS bit has no
// Linux counterpart.
bool flags_to_linux(const char* group, long long macos, long long& linux_value) {
  linux_value = 0;
  for (const auto& v : kValues) {
    if (same(v.group, group) && v.pair.macos != 0 && (macos & v.pair.macos) == v.pair.macos) {
      linux_value |= v.pair.linux_value;
      macos &= ~v.pair.macos;
    }
  }
  return macos == 0;
}
long long flags_to_macos(const char* group, long long linux_value) {
  long long macos = 0;
  for (const auto& v : kValues) {
    if (same(v.group, group) && v.pair.linux_value != 0 && (linux_value & v.pair.linux_value) == v.pair.linux_value)
      macos |= v.pair.macos;
  }
  return macos;
}

// ---------------------------------------------------------------------------
// errno, as the dylib sees it.
thread_local int t_macos_errno = 0;

// Around each translated call: the dylib's errno goes to Linux first (it may
// have set it, to 0 for one), and what the call left comes back.
struct Call {
  // Has to be the first local of a translation, so that it is built before any system call and
  // destroyed after the other locals.
  Call() { errno = errno_to_linux(t_macos_errno); }
  // Runs after the return value has been computed, so it picks up the errno of the call in the
  // return statement, or the one set by fail.
  ~Call() { t_macos_errno = errno_to_macos(errno); }
};

// A failure the translation itself finds (a value macOS has and Linux not).
template <typename T>
T fail(int linux_errno, T result) {
  // Takes a Linux number, because Call's destructor converts errno to macOS's numbering; a macOS
  // number here would be translated a second time.
  errno = linux_errno;
  return result;
}

// The errno fault armed for this call of `fn`, if one fires: errno is set
// (in Linux numbering; the Call around it hands the dylib macOS's number).
bool errno_fault(Fn fn) {
  const Fired f = fault_enter(fn);
  if (!f.is(DGRAMLINK_FAULT_ERRNO)) return false;
  errno = f.value;
  return true;
}

// ---------------------------------------------------------------------------
// Socket addresses: macOS's start with a length byte, and its family is one
// byte; Linux's family is two bytes.
constexpr std::size_t kMacFamily = m::k_offset_sockaddr_sa_family;

// Returns false for a null, too short, too long or unknown address, and the callers turn that into
// EINVAL. out_length is set only on success.
bool address_to_linux(const std::uint8_t* mac, socklen_t length, sockaddr_storage& out, socklen_t& out_length) {
  // Clears fields that are not copied and leaves zeros after a path shorter than sun_path.
  std::memset(&out, 0, sizeof out);
  // The family byte is read next, so the length must at least cover it.
  if (mac == nullptr || length < kMacFamily + 1) return false;
  long long family = 0;
  if (!to_linux("af", mac[kMacFamily], family)) return false;
  if (family == AF_UNIX) {
    auto& un = reinterpret_cast<sockaddr_un&>(out);
    un.sun_family = AF_UNIX;
    // The path's size comes from the length, not from a terminating zero. With sun_path at offset
    // 2, a length of 16 gives 14 path bytes; a length that ends before the path gives 0 instead of
    // wrapping around.
    const std::size_t path = length > m::k_offset_sockaddr_un_sun_path ? length - m::k_offset_sockaddr_un_sun_path : 0;
    // Both limits count, since the path must fit macOS's structure as well as Linux's sun_path.
    if (length > m::k_size_sockaddr_un || path > sizeof un.sun_path) return false;
    std::memcpy(un.sun_path, mac + m::k_offset_sockaddr_un_sun_path, path);
    // Built from the path's size, because Linux uses this length to tell where the name ends.
    out_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path);
    return true;
  }
  if (family == AF_INET) {
    // A longer length is accepted, but only the fields of sockaddr_in are read and Linux gets its
    // own size.
    if (length < m::k_size_sockaddr_in) return false;
    auto& in = reinterpret_cast<sockaddr_in&>(out);
    in.sin_family = AF_INET;
    // Port and address are in network byte order on both systems, so the bytes are copied without
    // swapping.
    std::memcpy(&in.sin_port, mac + m::k_offset_sockaddr_in_sin_port, sizeof in.sin_port);
    std::memcpy(&in.sin_addr, mac + m::k_offset_sockaddr_in_sin_addr, sizeof in.sin_addr);
    out_length = sizeof in;
    return true;
  }
  if (family == AF_INET6) {
    if (length < m::k_size_sockaddr_in6) return false;
    auto& in6 = reinterpret_cast<sockaddr_in6&>(out);
    in6.sin6_family = AF_INET6;
    std::memcpy(&in6.sin6_port, mac + m::k_offset_sockaddr_in6_sin6_port, sizeof in6.sin6_port);
    std::memcpy(&in6.sin6_flowinfo, mac + m::k_offset_sockaddr_in6_sin6_flowinfo, sizeof in6.sin6_flowinfo);
    std::memcpy(&in6.sin6_addr, mac + m::k_offset_sockaddr_in6_sin6_addr, sizeof in6.sin6_addr);
    std::memcpy(&in6.sin6_scope_id, mac + m::k_offset_sockaddr_in6_sin6_scope_id, sizeof in6.sin6_scope_id);
    out_length = sizeof in6;
    return true;
  }
  return false;
}

// A Linux address as macOS lays it out, into `mac` (room for
// sockaddr_storage); its macOS length.
std::size_t address_to_macos(const sockaddr* linux_address, socklen_t length, std::uint8_t* mac) {
  std::memset(mac, 0, sizeof(sockaddr_storage));
  long long family = 0;
  if (length < sizeof(sa_family_t) || !to_macos("af", linux_address->sa_family, family)) return 0;
  std::size_t size = 0;
  if (linux_address->sa_family == AF_UNIX) {
    const auto* un = reinterpret_cast<const sockaddr_un*>(linux_address);
    std::size_t path = length - offsetof(sockaddr_un, sun_path);
    path = std::min<std::size_t>(path, m::k_size_sockaddr_un - m::k_offset_sockaddr_un_sun_path);
    std::memcpy(mac + m::k_offset_sockaddr_un_sun_path, un->sun_path, path);
    size = m::k_offset_sockaddr_un_sun_path + path;
  } else if (linux_address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(linux_address);
    std::memcpy(mac + m::k_offset_sockaddr_in_sin_port, &in->sin_port, sizeof in->sin_port);
    std::memcpy(mac + m::k_offset_sockaddr_in_sin_addr, &in->sin_addr, sizeof in->sin_addr);
    size = m::k_size_sockaddr_in;
  } else if (linux_address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(linux_address);
    std::memcpy(mac + m::k_offset_sockaddr_in6_sin6_port, &in6->sin6_port, sizeof in6->sin6_port);
    std::memcpy(mac + m::k_offset_sockaddr_in6_sin6_flowinfo, &in6->sin6_flowinfo, sizeof in6->sin6_flowinfo);
    std::memcpy(mac + m::k_offset_sockaddr_in6_sin6_addr, &in6->sin6_addr, sizeof in6->sin6_addr);
    std::memcpy(mac + m::k_offset_sockaddr_in6_sin6_scope_id, &in6->sin6_scope_id, sizeof in6->sin6_scope_id);
    size = m::k_size_sockaddr_in6;
  } else {
    return 0;
  }
  mac[m::k_offset_sockaddr_sa_len] = static_cast<std::uint8_t>(size);
  mac[kMacFamily] = static_cast<std::uint8_t>(family);
  return size;
}

// ---------------------------------------------------------------------------
// The translations, by the Mach-O names they serve.

int* mac_error() {
  fault_enter(Fn::error);
  return &t_macos_errno;
}

int mac_access(const char* path, int mode) {
  Call call;
  if (errno_fault(Fn::access)) return -1;
  long long linux_mode = 0;
  if (!flags_to_linux("access", mode, linux_mode)) return fail(EINVAL, -1);
  return ::access(path, static_cast<int>(linux_mode));
}

int mac_bind(int fd, const std::uint8_t* address, socklen_t length) {
  Call call;
  if (errno_fault(Fn::bind)) return -1;
  sockaddr_storage linux_address{};
  socklen_t linux_length = 0;
  if (!address_to_linux(address, length, linux_address, linux_length)) return fail(EINVAL, -1);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&linux_address), linux_length);
}

int mac_connect(int fd, const std::uint8_t* address, socklen_t length) {
  Call call;
  if (errno_fault(Fn::connect)) return -1;
  sockaddr_storage linux_address{};
  socklen_t linux_length = 0;
  if (!address_to_linux(address, length, linux_address, linux_length)) return fail(EINVAL, -1);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&linux_address), linux_length);
}

int mac_clock_gettime(int clock, timespec* time) {
  Call call;
  if (errno_fault(Fn::clock_gettime)) return -1;
  long long linux_clock = 0;
  if (!to_linux("clock", clock, linux_clock)) return fail(EINVAL, -1);
  return ::clock_gettime(static_cast<clockid_t>(linux_clock), time);
}

int mac_close(int fd) {
  Call call;
  const Fired f = fault_enter(Fn::close);
  const int result = ::close(fd);
  if (!f.is(DGRAMLINK_FAULT_ERRNO)) return result;
  // The descriptor is gone either way, as after a real EINTR or EIO.
  errno = f.value;
  return -1;
}

}  // namespace

// fcntl is variadic: Apple's arm64 convention passes its third argument on
// the stack, where Linux's would have it in x2. The entry point loads it from
// the caller's stack and goes on as a plain three-argument function.
extern "C" int dgramlink_macos_fcntl(int fd, int cmd, long argument) {
  Call call;
  if (errno_fault(Fn::fcntl)) return -1;
  long long linux_cmd = 0;
  if (!to_linux("fcntl", cmd, linux_cmd)) return fail(EINVAL, -1);
  switch (linux_cmd) {
    case F_GETFL: {
      const int flags = ::fcntl(fd, F_GETFL);
      return flags < 0 ? flags : static_cast<int>(flags_to_macos("oflag", flags));
    }
    case F_SETFL: {
      long long linux_flags = 0;
      if (!flags_to_linux("oflag", argument, linux_flags)) return fail(EINVAL, -1);
      return ::fcntl(fd, F_SETFL, static_cast<int>(linux_flags));
    }
    case F_GETFD:
    case F_SETFD: {  // FD_CLOEXEC only
      long long linux_flags = 0;
      if (linux_cmd == F_SETFD && !flags_to_linux("fd", argument, linux_flags)) return fail(EINVAL, -1);
      const int result = ::fcntl(fd, static_cast<int>(linux_cmd), static_cast<int>(linux_flags));
      return linux_cmd == F_GETFD && result >= 0 ? static_cast<int>(flags_to_macos("fd", result)) : result;
    }
    default:  // F_DUPFD, F_DUPFD_CLOEXEC: a descriptor number either way
      return ::fcntl(fd, static_cast<int>(linux_cmd), static_cast<int>(argument));
  }
}
extern "C" int dgramlink_macos_fcntl_entry(int, int, ...);
asm(R"(
    .text
    .p2align 2
    .globl dgramlink_macos_fcntl_entry
    .hidden dgramlink_macos_fcntl_entry
    .type dgramlink_macos_fcntl_entry, %function
dgramlink_macos_fcntl_entry:
    ldr x2, [sp]
    b dgramlink_macos_fcntl
    .size dgramlink_macos_fcntl_entry, .-dgramlink_macos_fcntl_entry
)");

namespace {

// macOS's addrinfo: ai_canonname before ai_addr (glibc has them the other
// way round). Nodes the translation makes are one malloc each: the node, then
// its address.
struct MacAddrinfo;
// MacAddrinfo stays an incomplete type, so its fields can be reached only by macOS's offsets and
// never through glibc's layout.
std::uint8_t* node_field(MacAddrinfo* node, long long offset) { return reinterpret_cast<std::uint8_t*>(node) + offset; }
template <typename T>
T get(const void* node, long long offset) {
  // Copying with memcpy avoids reading raw bytes through a pointer of another type.
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(node) + offset, sizeof value);
  return value;
}
template <typename T>
void put(void* node, long long offset, T value) {
  std::memcpy(static_cast<std::uint8_t*>(node) + offset, &value, sizeof value);
}

void free_list(MacAddrinfo* list) {
  while (list != nullptr) {
    auto* next = get<MacAddrinfo*>(list, m::k_offset_addrinfo_ai_next);
    std::free(get<char*>(list, m::k_offset_addrinfo_ai_canonname));
    std::free(list);
    list = next;
  }
}

// Only a list that getaddrinfo gave out, once: any other is counted as a bad
// free and left alone.
void mac_freeaddrinfo(MacAddrinfo* list) {
  Call call;
  fault_enter(Fn::freeaddrinfo);
  if (fault_list_taken_back(list)) free_list(list);
}

int eai_to_macos(int linux_code) {
  if (linux_code == 0) return 0;
  int macos = 0;
  return linux_eai_to_macos(linux_code, macos) ? macos : static_cast<int>(m::k_EAI_FAIL);
}

// What a failure leaves in *result for the dylib: a list that crashes it if
// it walks it.
MacAddrinfo* const kPoisonList = reinterpret_cast<MacAddrinfo*>(std::uintptr_t{1});

int mac_getaddrinfo(const char* node, const char* service, const void* mac_hints, MacAddrinfo** result) {
  Call call;
  if (const Fired f = fault_enter(Fn::getaddrinfo); f.fired) {
    // No question goes to the resolver.
    if (result != nullptr) *result = kPoisonList;
    if (f.is(DGRAMLINK_FAULT_ERRNO)) return fail(f.value, static_cast<int>(m::k_EAI_SYSTEM));
    return f.value;  // macOS's code, converted when it was armed
  }
  addrinfo hints{};
  if (mac_hints != nullptr) {
    long long flags = 0, family = 0, socktype = 0;
    if (!flags_to_linux("ai", get<int>(mac_hints, m::k_offset_addrinfo_ai_flags), flags))
      return static_cast<int>(m::k_EAI_BADFLAGS);
    if (!to_linux("af", get<int>(mac_hints, m::k_offset_addrinfo_ai_family), family))
      return static_cast<int>(m::k_EAI_FAMILY);
    const int mac_socktype = get<int>(mac_hints, m::k_offset_addrinfo_ai_socktype);
    if (mac_socktype != 0 && !to_linux("sock", mac_socktype, socktype)) return static_cast<int>(m::k_EAI_SOCKTYPE);
    hints.ai_flags = static_cast<int>(flags);
    hints.ai_family = static_cast<int>(family);
    hints.ai_socktype = static_cast<int>(socktype);
    hints.ai_protocol = get<int>(mac_hints, m::k_offset_addrinfo_ai_protocol);  // IPPROTO_* agree
  }
  addrinfo* linux_list = nullptr;
  const int code = ::getaddrinfo(node, service, mac_hints != nullptr ? &hints : nullptr, &linux_list);
  if (code != 0) return eai_to_macos(code);
  MacAddrinfo* head = nullptr;
  MacAddrinfo** tail = &head;
  for (const addrinfo* ai = linux_list; ai != nullptr; ai = ai->ai_next) {
    std::uint8_t address[sizeof(sockaddr_storage)];
    const std::size_t address_size = address_to_macos(ai->ai_addr, ai->ai_addrlen, address);
    if (address_size == 0) continue;  // a family macOS would not return
    auto* out = static_cast<MacAddrinfo*>(std::calloc(1, m::k_size_addrinfo + address_size));
    if (out == nullptr) {
      ::freeaddrinfo(linux_list);
      free_list(head);
      return static_cast<int>(m::k_EAI_MEMORY);
    }
    long long family = 0, socktype = 0;
    to_macos("af", ai->ai_family, family);
    to_macos("sock", ai->ai_socktype, socktype);
    put<int>(out, m::k_offset_addrinfo_ai_flags, static_cast<int>(flags_to_macos("ai", ai->ai_flags)));
    put<int>(out, m::k_offset_addrinfo_ai_family, static_cast<int>(family));
    put<int>(out, m::k_offset_addrinfo_ai_socktype, static_cast<int>(socktype));
    put<int>(out, m::k_offset_addrinfo_ai_protocol, ai->ai_protocol);
    put<socklen_t>(out, m::k_offset_addrinfo_ai_addrlen, static_cast<socklen_t>(address_size));
    put<char*>(
        out, m::k_offset_addrinfo_ai_canonname, ai->ai_canonname != nullptr ? ::strdup(ai->ai_canonname) : nullptr);
    std::uint8_t* out_address = node_field(out, m::k_size_addrinfo);
    std::memcpy(out_address, address, address_size);
    put<std::uint8_t*>(out, m::k_offset_addrinfo_ai_addr, out_address);
    put<MacAddrinfo*>(out, m::k_offset_addrinfo_ai_next, nullptr);
    *tail = out;
    tail = reinterpret_cast<MacAddrinfo**>(node_field(out, m::k_offset_addrinfo_ai_next));
  }
  ::freeaddrinfo(linux_list);
  if (head == nullptr) return static_cast<int>(m::k_EAI_NONAME);
  *result = head;
  fault_list_given(head);
  return 0;
}

const char* mac_gai_strerror(int code) {
  fault_enter(Fn::gai_strerror);
  return macos::resolver_text(code);
}

void* mac_malloc(std::size_t size) {
  Call call;
  if (errno_fault(Fn::malloc)) return nullptr;
  return std::malloc(size);
}

void mac_free(void* pointer) {
  Call call;
  fault_enter(Fn::free);
  std::free(pointer);
}

int mac_poll(pollfd* fds, nfds_t count, int timeout) {
  Call call;
  if (errno_fault(Fn::poll)) return -1;
  std::vector<pollfd> linux_fds(fds, fds + count);
  for (auto& p : linux_fds) {
    long long events = 0;
    if (!flags_to_linux("poll", p.events, events)) return fail(EINVAL, -1);
    p.events = static_cast<short>(events);
  }
  const int ready = ::poll(linux_fds.data(), count, timeout);
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = static_cast<short>(flags_to_macos("poll", linux_fds[i].revents));
  return ready;
}

ssize_t mac_recvfrom(int fd, void* buffer, std::size_t size, int flags, std::uint8_t* from, socklen_t* from_length) {
  Call call;
  if (errno_fault(Fn::recvfrom)) return -1;  // nothing is taken off the socket
  long long linux_flags = 0;
  if (!flags_to_linux("msg", flags, linux_flags)) return fail(EINVAL, -1);
  sockaddr_storage linux_address{};
  socklen_t linux_length = sizeof linux_address;
  const ssize_t n = ::recvfrom(
      fd, buffer, size, static_cast<int>(linux_flags),
      from != nullptr ? reinterpret_cast<sockaddr*>(&linux_address) : nullptr,
      from != nullptr ? &linux_length : nullptr);
  if (n >= 0 && from != nullptr && from_length != nullptr) {
    std::uint8_t mac[sizeof(sockaddr_storage)];
    const std::size_t mac_length = address_to_macos(reinterpret_cast<sockaddr*>(&linux_address), linux_length, mac);
    std::memcpy(from, mac, std::min<std::size_t>(mac_length, *from_length));
    *from_length = static_cast<socklen_t>(mac_length);
  }
  return n;
}

ssize_t mac_send(int fd, const void* buffer, std::size_t size, int flags) {
  Call call;
  const Fired f = fault_enter(Fn::send);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) return fail(f.value, ssize_t{-1});
  long long linux_flags = 0;
  if (!flags_to_linux("msg", flags, linux_flags)) return fail(EINVAL, -1);
  const ssize_t sent = ::send(fd, buffer, size, static_cast<int>(linux_flags));
  // A short count: the whole datagram went; the dylib is told only part of it did.
  return f.is(DGRAMLINK_FAULT_SHORT) && sent >= 0 ? static_cast<ssize_t>(f.value) : sent;
}

int mac_socket(int domain, int type, int protocol) {
  Call call;
  if (errno_fault(Fn::socket)) return -1;
  long long linux_domain = 0, linux_type = 0;
  if (!to_linux("af", domain, linux_domain)) return fail(EAFNOSUPPORT, -1);
  if (!to_linux("sock", type, linux_type)) return fail(EPROTOTYPE, -1);
  return ::socket(static_cast<int>(linux_domain), static_cast<int>(linux_type), protocol);
}

// macOS's text for a macOS errno value; strerror itself sets no errno here.
const char* mac_strerror(int error) {
  fault_enter(Fn::strerror);
  constexpr int count = static_cast<int>(sizeof macos::kErrnoTexts / sizeof macos::kErrnoTexts[0]);
  if (error >= 0 && error < count) return macos::kErrnoTexts[error];
  thread_local char unknown[48];
  std::snprintf(unknown, sizeof unknown, "Unknown error: %d", error);
  return unknown;
}

int mac_unlink(const char* path) {
  Call call;
  if (errno_fault(Fn::unlink)) return -1;
  return ::unlink(path);
}

ssize_t mac_writev(int fd, const iovec* parts, int count) {
  Call call;
  const Fired f = fault_enter(Fn::writev);
  if (f.is(DGRAMLINK_FAULT_ERRNO)) return fail(f.value, ssize_t{-1});
  if (!f.is(DGRAMLINK_FAULT_SHORT)) return ::writev(fd, parts, count);
  // The same parts, cut to `value` bytes in all.
  const std::vector<iovec> cut = fault_plan::first_bytes(parts, count, static_cast<std::size_t>(f.value));
  return ::writev(fd, cut.data(), static_cast<int>(cut.size()));
}

// The lazy binds are all bound at load, so nothing should ever reach this.
void mac_dyld_stub_binder() {
  fault_enter(Fn::dyld_stub_binder);
  std::fputs("dgramlink macOS host: dyld_stub_binder was called: a lazy bind was left unbound\n", stderr);
  std::abort();
}

// The stack protector's. The guard word, which the dylib's canaries copy
// (macOS's is an array of longs, of which the code reads the first): random,
// its lowest byte zero so that a string copied over a canary stops there.
// Written at start, before any dylib is loaded.
std::array<long, 8> random_guard() {
  std::array<long, 8> guard{};
  if (::getrandom(guard.data(), sizeof guard, 0) != static_cast<ssize_t>(sizeof guard)) {
    guard.fill(0x2f8a5c3e71d4b600);
  }
  guard[0] &= ~0xffL;
  if (guard[0] == 0) guard[0] = 0x2f8a5c3e71d4b600;
  return guard;
}
std::array<long, 8> g_stack_chk_guard = random_guard();

// A canary was overwritten: ends the process, as macOS's does.
[[noreturn]] void mac_stack_chk_fail() {
  fault_enter(Fn::stack_chk_fail);
  std::fputs("dgramlink macOS host: ___stack_chk_fail: the dylib overwrote a stack canary\n", stderr);
  std::abort();
}

// Pure functions: the same on both systems.
void* mac_memchr(const void* s, int c, std::size_t n) {
  fault_enter(Fn::memchr);
  return const_cast<void*>(std::memchr(s, c, n));
}
void* mac_memcpy(void* to, const void* from, std::size_t n) {
  fault_enter(Fn::memcpy);
  return std::memcpy(to, from, n);
}
std::size_t mac_strlen(const char* s) {
  fault_enter(Fn::strlen);
  return std::strlen(s);
}

const std::map<std::string, void*>& symbols() {
  static const std::map<std::string, void*> table = {
      {"___error", reinterpret_cast<void*>(&mac_error)},
      {"_access", reinterpret_cast<void*>(&mac_access)},
      {"_bind", reinterpret_cast<void*>(&mac_bind)},
      {"_clock_gettime", reinterpret_cast<void*>(&mac_clock_gettime)},
      {"_close", reinterpret_cast<void*>(&mac_close)},
      {"_connect", reinterpret_cast<void*>(&mac_connect)},
      {"_fcntl", reinterpret_cast<void*>(&dgramlink_macos_fcntl_entry)},
      {"_free", reinterpret_cast<void*>(&mac_free)},
      {"_freeaddrinfo", reinterpret_cast<void*>(&mac_freeaddrinfo)},
      {"_gai_strerror", reinterpret_cast<void*>(&mac_gai_strerror)},
      {"_getaddrinfo", reinterpret_cast<void*>(&mac_getaddrinfo)},
      {"_malloc", reinterpret_cast<void*>(&mac_malloc)},
      {"_memchr", reinterpret_cast<void*>(&mac_memchr)},
      {"_memcpy", reinterpret_cast<void*>(&mac_memcpy)},
      {"_poll", reinterpret_cast<void*>(&mac_poll)},
      {"_recvfrom", reinterpret_cast<void*>(&mac_recvfrom)},
      {"_send", reinterpret_cast<void*>(&mac_send)},
      {"_socket", reinterpret_cast<void*>(&mac_socket)},
      {"_strerror", reinterpret_cast<void*>(&mac_strerror)},
      {"_strlen", reinterpret_cast<void*>(&mac_strlen)},
      {"_unlink", reinterpret_cast<void*>(&mac_unlink)},
      {"_writev", reinterpret_cast<void*>(&mac_writev)},
      {"dyld_stub_binder", reinterpret_cast<void*>(&mac_dyld_stub_binder)},
      {"___stack_chk_fail", reinterpret_cast<void*>(&mac_stack_chk_fail)},
      {"___stack_chk_guard", static_cast<void*>(g_stack_chk_guard.data())},
  };
  return table;
}

}  // namespace

// Returns null for a name that is not in the table. JNI_OnLoad passes this function to load_dylib
// as its resolver.
void* libsystem_symbol(const std::string& name) {
  const auto& table = symbols();
  const auto found = table.find(name);
  return found == table.end() ? nullptr : found->second;
}

int errno_to_macos(int linux_errno) {
  if (linux_errno == 0) return 0;
  int macos = 0;
  return linux_errno_to_macos(linux_errno, macos) ? macos : linux_errno;  // no macOS counterpart: left as it is
}

int errno_to_linux(int macos_errno) {
  if (macos_errno == 0) return 0;
  for (const auto& e : kErrnos) {
    if (e.macos == macos_errno) return static_cast<int>(e.linux_value);
  }
  return macos_errno;
}

bool linux_errno_to_macos(int linux_errno, int& macos_errno) {
  for (const auto& e : kErrnos) {
    if (e.linux_value == linux_errno) {
      macos_errno = static_cast<int>(e.macos);
      return true;
    }
  }
  return false;
}

bool linux_eai_to_macos(int linux_code, int& macos_code) {
  long long macos = 0;
  if (!to_macos("eai", linux_code, macos)) return false;
  macos_code = static_cast<int>(macos);
  return true;
}

// Entry in jni_host.cpp calls this before a native runs, so the dylib starts with the thread's
// current errno: 11 goes in as 35.
void errno_enter() { t_macos_errno = errno_to_macos(errno); }
// The counterpart, run once the native has returned: 35 comes back to the JVM's side as 11.
void errno_leave() { errno = errno_to_linux(t_macos_errno); }

}  // namespace dgramlink::macos_host
