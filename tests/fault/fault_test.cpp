// Every libc call the library makes, failed on purpose, in a real JVM.
//
// This program runs with the fault shim preloaded (tests/fault/fault_shim.h):
// the shim stands between the library's own code and libc, and fails the
// Nth call of a function with an errno, a short count or a resolver code.
// Each test is one case and runs in a process, and so a JVM, of its own
// (ctest runs them one by one, -Xcheck:jni as every JVM test). A case makes
// its fixture, arms its faults, makes one call through Java, and checks the
// result and the lines byte for byte; then that no JNI warning came, that no
// socket is left open once what Java was handed is closed, that a failed
// call left no socket file, that every address list was freed once, and
// that the same call made again without a fault works.
//
// The same table runs again against the library built with the address and
// undefined behaviour sanitizers (tests/fault/CMakeLists.txt), and through
// the macOS host on the macOS dylib (tests/macos-host), whose translations
// serve the shim's API; there the numbers and texts expected are macOS's,
// from support/target.cpp.
//
// Cases that need no shim follow the table: standard output closed, full,
// broken or a full non-blocking pipe, descriptors 1 and 2 free when a socket
// is made, and a signal during a blocking send.
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fault/elf_relocations.h"
#include "fault/fault_shim.h"
#include "jvm/jvm_harness.h"
#include "support/gpperfmon_bytes.h"
#include "support/target.h"
#include "support/ulp_datagrams.h"

namespace dgramlink::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// The shim, reached by name: it is preloaded, not linked. Through the macOS
// host, the host serves the same API; the JVM loaded it with System.load,
// which keeps its names local, so they are looked up in the host's own
// handle (RTLD_NOLOAD: the one loaded, never a second copy).

struct Shim {
  template <typename F>
  static F* find(const char* name) {
    // RTLD_DEFAULT is a null handle: a failed dlopen must not turn into it.
    static void* const host = target_is_macos() ? dlopen(library_path().c_str(), RTLD_LAZY | RTLD_NOLOAD) : nullptr;
    if (target_is_macos() && host == nullptr) return nullptr;
    return reinterpret_cast<F*>(dlsym(target_is_macos() ? host : RTLD_DEFAULT, name));
  }
  decltype(&dgramlink_fault_arm) arm = find<decltype(dgramlink_fault_arm)>("dgramlink_fault_arm");
  decltype(&dgramlink_fault_disarm) disarm = find<decltype(dgramlink_fault_disarm)>("dgramlink_fault_disarm");
  decltype(&dgramlink_fault_fired) fired = find<decltype(dgramlink_fault_fired)>("dgramlink_fault_fired");
  decltype(&dgramlink_fault_calls) calls = find<decltype(dgramlink_fault_calls)>("dgramlink_fault_calls");
  decltype(&dgramlink_fault_live_address_lists) live_lists =
      find<decltype(dgramlink_fault_live_address_lists)>("dgramlink_fault_live_address_lists");
  decltype(&dgramlink_fault_bad_frees) bad_frees =
      find<decltype(dgramlink_fault_bad_frees)>("dgramlink_fault_bad_frees");
  decltype(&dgramlink_fault_attached) attached = find<decltype(dgramlink_fault_attached)>("dgramlink_fault_attached");
  decltype(&dgramlink_fault_unknown_imports) unknown_imports =
      find<decltype(dgramlink_fault_unknown_imports)>("dgramlink_fault_unknown_imports");
  decltype(&dgramlink_fault_table_size) table_size =
      find<decltype(dgramlink_fault_table_size)>("dgramlink_fault_table_size");
  decltype(&dgramlink_fault_table_name) table_name =
      find<decltype(dgramlink_fault_table_name)>("dgramlink_fault_table_name");
  decltype(&dgramlink_fault_table_can_fail) table_can_fail =
      find<decltype(dgramlink_fault_table_can_fail)>("dgramlink_fault_table_can_fail");
  decltype(&dgramlink_fault_table_imported) table_imported =
      find<decltype(dgramlink_fault_table_imported)>("dgramlink_fault_table_imported");

  bool loaded() const { return arm != nullptr && attached != nullptr && attached() == 1; }
};

constexpr const char* kNoShim =
    "run with the fault shim preloaded (LD_PRELOAD), which patches the library, or through the macOS host "
    "(DGRAMLINK_MACOS_DYLIB), which serves the same API";

const Shim& shim() {
  static const Shim s;
  return s;
}

// ---------------------------------------------------------------------------
// What a case does: the native method it reaches and the fixture around it.

enum class Call {
  uds_server,       // serverSocketUds(dir, "s"), a regular file left at the path
  uds_server_low,   // the same with descriptor 2 free, so the socket lands on it
  uds_server_long,  // serverSocketUds with a 300-byte file name
  unlink,           // unlink(dir, "s"), a regular file at the path
  unlink_long,      // unlink with a 300-byte file name
  client,           // socket(dir, "peer"), a peer bound there
  client_low,       // the same with descriptor 2 free
  client_long,      // socket with a 300-byte file name
  send,             // send(fd, "0123456789", 10) on a connected client
  sendto,           // sendto(fd, 12345) on a connected client: one line, then the send
  udp,              // serverSocketUdp("127.0.0.1", "0")
  udp_low,          // the same with descriptor 2 free
  udp_long_port,    // serverSocketUdp with a 305-byte port above 65535
  receive,          // receive(fd), a valid ULP datagram waiting
  gpperfmon,        // receiveGpperfmon(fd), a valid executor packet waiting
  close,            // close(fd) of a UNIX-domain socket
};

struct Fault {
  const char* function;
  int nth;
  int kind;
  int value;
};

constexpr int kErrno = DGRAMLINK_FAULT_ERRNO;
constexpr int kShort = DGRAMLINK_FAULT_SHORT;
constexpr int kResolver = DGRAMLINK_FAULT_RESOLVER;
constexpr int kTargetResolver = DGRAMLINK_FAULT_TARGET_RESOLVER;  // macOS's own code
// macOS's codes that Linux has no name for (its <netdb.h>), and the first
// past its last one.
constexpr int kMacosEaiBadHints = 12;
constexpr int kMacosEaiProtocol = 13;
constexpr int kMacosEaiUnknown = 15;

// One case: the faults (the first names the case's errno for {n} and {s}),
// the call, and what must come back. In the texts, {fd} is the descriptor
// the call made, {path} the socket path, {dir} its directory, {n} and {s}
// the first fault's errno and its text, {gai} the text of its resolver code,
// {EADDRINUSE} and {ENAMETOOLONG} those errno values and {gai EAI_SERVICE}
// that code's text, each as the library's system numbers and words it;
// {gpperfmon failed} what receiveGpperfmon returns when its receive fails.
struct Case {
  const char* name;
  std::vector<Fault> faults;
  Call call;
  const char* result;
  const char* lines;
};

// A path longer than a text buffer holds on the stack (256 bytes), each of
// its names within NAME_MAX; its directory does not exist.
const std::string kLong = std::string(150, 'n') + "/" + std::string(150, 'n');
const std::string kLongPort = std::string(300, '0') + "70000";
constexpr const char* kResolveFailure =
    "answer=-1 errno=0 message=Failed to resolve the provided network address 127.0.0.1:0: {gai}";

// clang-format off
const std::vector<Case> kCases = {
  // serverSocketUds: the stale file's test and removal, the socket, the move off 2, the bind, memory.
  {"AccessFailsForTheServer", {{"access", 1, kErrno, EACCES}}, Call::uds_server,
   "answer={fd} errno={EADDRINUSE} message=Failed to bind a UNIX domain socket file {path}", ""},
  {"UnlinkFailsForTheServer", {{"unlink", 1, kErrno, EACCES}}, Call::uds_server,
   "answer={fd} errno={n} message=Unable to unlink the existing UNIX domain socket file {path}", ""},
  {"SocketFailsForTheServer", {{"socket", 1, kErrno, EMFILE}}, Call::uds_server,
   "answer=-1 errno={n} message=Failed to create a UNIX domain socket file {path}", ""},
  {"MoveOffDescriptorTwoFailsForTheServer", {{"fcntl", 1, kErrno, EMFILE}}, Call::uds_server_low,
   "answer=-1 errno={n} message=Failed to create a UNIX domain socket file {path}", ""},
  {"BindFailsForTheServer", {{"bind", 1, kErrno, EACCES}}, Call::uds_server,
   "answer={fd} errno={n} message=Failed to bind a UNIX domain socket file {path}", ""},
  {"NoMemoryForTheServersPath", {{"malloc", 1, kErrno, ENOMEM}}, Call::uds_server_long,
   "answer=-1 errno={n} message=Failed to bind a UNIX domain socket file {dir}/", ""},
  {"NoMemoryForTheServersMessage", {{"malloc", 2, kErrno, ENOMEM}}, Call::uds_server_long,
   "answer=-1 errno={ENAMETOOLONG} message=Failed to bind a UNIX domain socket file ", ""},

  // unlink: only "nothing there" is a success without removal.
  {"AccessFailsForUnlink", {{"access", 1, kErrno, EACCES}}, Call::unlink, "result=-1 file=kept", ""},
  {"AccessFindsNothingForUnlink", {{"access", 1, kErrno, ENOENT}}, Call::unlink, "result=0 file=kept", ""},
  {"UnlinkFailsForUnlink", {{"unlink", 1, kErrno, EACCES}}, Call::unlink, "result=-1 file=kept", ""},
  {"NoMemoryForUnlinksPath", {{"malloc", 1, kErrno, ENOMEM}}, Call::unlink_long, "result=-1 file=none", ""},

  // socket: each step of the connection, and closing after a failed one.
  {"AccessFailsForTheClient", {{"access", 1, kErrno, EACCES}}, Call::client, "result=-1",
   "Java_SocketService_socket. The requested UNIX domain socket file is not writable: [{n}] {s}\n"},
  {"SocketFailsForTheClient", {{"socket", 1, kErrno, EMFILE}}, Call::client, "result=-1",
   "Java_SocketService_socket ERROR.UNIX: sockfd <= 0\n"},
  {"MoveOffDescriptorTwoFailsForTheClient", {{"fcntl", 1, kErrno, EMFILE}}, Call::client_low, "result=-1",
   "Java_SocketService_socket ERROR.UNIX: sockfd <= 0\n"},
  {"ConnectIsRefused", {{"connect", 1, kErrno, ECONNREFUSED}}, Call::client, "result=-1",
   "UNIX: sockfd = {fd}\nJava_SocketService_socket. Unable to connect to the server (socket {path}): [{n}] {s}\n"},
  {"ConnectIsInterruptedAndNotRetried", {{"connect", 1, kErrno, EINTR}}, Call::client, "result=-1",
   "UNIX: sockfd = {fd}\nJava_SocketService_socket. Unable to connect to the server (socket {path}): [{n}] {s}\n"},
  {"CloseFailsAfterAFailedConnect", {{"connect", 1, kErrno, ECONNREFUSED}, {"close", 1, kErrno, EIO}},
   Call::client, "result=-1",
   "UNIX: sockfd = {fd}\nJava_SocketService_socket. Unable to connect to the server (socket {path}): [{n}] {s}\n"
   "Java_SocketService_socket ERROR.UNIX: close(sockfd) = -1\n"},
  {"NoMemoryForTheClientsPath", {{"malloc", 1, kErrno, ENOMEM}}, Call::client_long, "result=-1",
   "Java_SocketService_socket. The requested UNIX domain socket file is not writable: [{n}] {s}\n"},

  // send and sendto: failures, EINTR (not retried) and short counts (passed on).
  {"SendFails", {{"send", 1, kErrno, ENOBUFS}}, Call::send, "result=-1 peer=nothing",
   "Java_SocketService_send errno: {n} {s}\n"},
  {"SendIsInterruptedAndNotRetried", {{"send", 1, kErrno, EINTR}}, Call::send, "result=-1 peer=nothing",
   "Java_SocketService_send errno: {n} {s}\n"},
  {"SendIsShort", {{"send", 1, kShort, 3}}, Call::send, "result=3 peer=10", ""},
  {"SendtoFails", {{"send", 1, kErrno, ENOBUFS}}, Call::sendto, "result=-1 peer=nothing",
   "item_for_sending: 12345\nJava_SocketService_sendto errno: {n} {s}\n"},
  {"SendtoIsShort", {{"send", 1, kShort, 5}}, Call::sendto, "result=5 peer=8", "item_for_sending: 12345\n"},

  // The line writer: a line is whole or not there, and only another error cuts it.
  {"LineInterruptedIsRetried", {{"writev", 1, kErrno, EINTR}}, Call::sendto, "result=8 peer=8",
   "item_for_sending: 12345\n"},
  {"LineThatCannotBeginIsDropped", {{"writev", 1, kErrno, EAGAIN}}, Call::sendto, "result=8 peer=8", ""},
  {"LineShortThenFullWaitsAndEnds", {{"writev", 1, kShort, 5}, {"writev", 2, kErrno, EAGAIN}}, Call::sendto,
   "result=8 peer=8", "item_for_sending: 12345\n"},
  {"LineWaitInterruptedIsRetried",
   {{"writev", 1, kShort, 5}, {"writev", 2, kErrno, EAGAIN}, {"poll", 1, kErrno, EINTR}}, Call::sendto,
   "result=8 peer=8", "item_for_sending: 12345\n"},
  {"LineWaitFailingDropsTheRest",
   {{"writev", 1, kShort, 5}, {"writev", 2, kErrno, EAGAIN}, {"poll", 1, kErrno, ENOMEM}}, Call::sendto,
   "result=8 peer=8", "item_"},
  {"LineBrokenPartWayDropsTheRest", {{"writev", 1, kShort, 5}, {"writev", 2, kErrno, EPIPE}}, Call::sendto,
   "result=8 peer=8", "item_"},

  // serverSocketUdp: the resolver, the socket, the move off 2, the bind, closing, memory.
  {"ResolverFails", {{"getaddrinfo", 1, kResolver, EAI_AGAIN}}, Call::udp,
   "answer=-1 errno=0 message=Failed to resolve the provided network address 127.0.0.1:0: {gai}", ""},
  {"ResolverFailsWithASystemError", {{"getaddrinfo", 1, kErrno, EMFILE}}, Call::udp,
   "answer=-1 errno=0 message=Failed to resolve the provided network address 127.0.0.1:0: System error", ""},
  {"SocketFailsForTheListener", {{"socket", 1, kErrno, EMFILE}}, Call::udp,
   "answer=-1 errno=0 message=Failed to open a listening UDP socket for the provided network address "
   "127.0.0.1:0 (family 2, type 2, protocol 17)", ""},
  {"MoveOffDescriptorTwoFailsForTheListener", {{"fcntl", 1, kErrno, EMFILE}}, Call::udp_low,
   "answer=-1 errno=0 message=Failed to open a listening UDP socket for the provided network address "
   "127.0.0.1:0 (family 2, type 2, protocol 17)", ""},
  {"BindFailsForTheListener", {{"bind", 1, kErrno, EADDRINUSE}}, Call::udp,
   "answer=-1 errno=0 message=Failed to bind a listening UDP socket for the provided network address 127.0.0.1:0",
   ""},
  {"CloseFailsAfterTheListenersBind", {{"bind", 1, kErrno, EADDRINUSE}, {"close", 1, kErrno, EIO}}, Call::udp,
   "answer=-1 errno=0 message=Failed to bind a listening UDP socket for the provided network address 127.0.0.1:0",
   ""},
  {"NoMemoryForTheListenersMessage", {{"malloc", 1, kErrno, ENOMEM}}, Call::udp_long_port,
   "answer=-1 errno=0 message=Failed to resolve the provided network address 127.0.0.1:", ""},

  // Every other resolver code (macOS's 1 to 14, and one no system defines):
  // its text in the message, as the resolver's own gai_strerror words it.
  {"ResolverFailsAddressFamily", {{"getaddrinfo", 1, kResolver, EAI_ADDRFAMILY}}, Call::udp, kResolveFailure, ""},
  {"ResolverFailsBadFlags", {{"getaddrinfo", 1, kResolver, EAI_BADFLAGS}}, Call::udp, kResolveFailure, ""},
  {"ResolverFailsFail", {{"getaddrinfo", 1, kResolver, EAI_FAIL}}, Call::udp, kResolveFailure, ""},
  {"ResolverFailsFamily", {{"getaddrinfo", 1, kResolver, EAI_FAMILY}}, Call::udp, kResolveFailure, ""},
  {"ResolverFailsMemory", {{"getaddrinfo", 1, kResolver, EAI_MEMORY}}, Call::udp, kResolveFailure, ""},
  {"ResolverFailsNoData", {{"getaddrinfo", 1, kResolver, EAI_NODATA}}, Call::udp, kResolveFailure, ""},
  {"ResolverFailsNoName", {{"getaddrinfo", 1, kResolver, EAI_NONAME}}, Call::udp, kResolveFailure, ""},
  {"ResolverFailsService", {{"getaddrinfo", 1, kResolver, EAI_SERVICE}}, Call::udp, kResolveFailure, ""},
  {"ResolverFailsSocktype", {{"getaddrinfo", 1, kResolver, EAI_SOCKTYPE}}, Call::udp, kResolveFailure, ""},
  {"ResolverFailsSystem", {{"getaddrinfo", 1, kResolver, EAI_SYSTEM}}, Call::udp, kResolveFailure, ""},
  {"ResolverFailsOverflow", {{"getaddrinfo", 1, kResolver, EAI_OVERFLOW}}, Call::udp, kResolveFailure, ""},
#if defined(DGRAMLINK_FAULT_MACOS_HOST)
  // macOS's own resolver codes, which Linux's resolver neither has nor gives:
  // in the macOS host's program only (tests/macos-host).
  {"ResolverFailsBadHints", {{"getaddrinfo", 1, kTargetResolver, kMacosEaiBadHints}}, Call::udp, kResolveFailure, ""},
  {"ResolverFailsProtocol", {{"getaddrinfo", 1, kTargetResolver, kMacosEaiProtocol}}, Call::udp, kResolveFailure, ""},
  {"ResolverFailsUnknown", {{"getaddrinfo", 1, kTargetResolver, kMacosEaiUnknown}}, Call::udp, kResolveFailure, ""},
#endif

  // The receives: a failed receive leaves the datagram queued.
  {"ReceiveIsInterrupted", {{"recvfrom", 1, kErrno, EINTR}}, Call::receive, "ReceiveResult=-1 errno={n}",
   "errno: {n} {s}\n"},
  {"ReceiveFindsNothing", {{"recvfrom", 1, kErrno, EAGAIN}}, Call::receive, "ReceiveResult=-1 errno=untouched", ""},
  {"GpperfmonReceiveIsInterrupted", {{"recvfrom", 1, kErrno, EINTR}}, Call::gpperfmon, "{gpperfmon failed}",
   "errno: {n} {s}\n"},
  {"GpperfmonClockFails", {{"clock_gettime", 1, kErrno, EINVAL}}, Call::gpperfmon,
   "ReceiveResult=152 errno=0 tmid=123456 sec=0 usec=0", ""},

  // close: passed on as it is; the descriptor is gone all the same.
  {"CloseIsInterrupted", {{"close", 1, kErrno, EINTR}}, Call::close, "result=-1", ""},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// What the same call gives with no fault, for the call made again.
const char* normal_result(Call call) {
  switch (call) {
    case Call::uds_server:
    case Call::uds_server_low:
      return "answer={fd} errno=0 message=";
    case Call::uds_server_long:
      return "answer=-1 errno={ENAMETOOLONG} message=Failed to bind a UNIX domain socket file {path}";
    case Call::unlink:
      return "result=0 file=none";
    case Call::unlink_long:
      return "result=0 file=none";
    case Call::client:
    case Call::client_low:
      return "result={fd}";
    case Call::client_long:
      return "result=-1";
    case Call::send:
      return "result=10 peer=10";
    case Call::sendto:
      return "result=8 peer=8";
    case Call::udp:
    case Call::udp_low:
      return "answer={fd} errno=0 message=";
    case Call::udp_long_port:
      return "answer=-1 errno=0 message=Failed to resolve the provided network address 127.0.0.1:{port}: "
             "{gai EAI_SERVICE}";
    case Call::receive:
      return "ReceiveResult=80 errno=untouched";
    case Call::gpperfmon:
      return "ReceiveResult=152 errno=0 tmid=123456 sec=set usec=set";
    case Call::close:
      return "result=0";
  }
  return "";
}

// ---------------------------------------------------------------------------
// Running one call.

constexpr jint kUntouchedNimbrelErrno = 0x4E500007;  // what NimbrelPacket's constructor sets
// What NodeMetric's constructor sets.
constexpr jint kUntouchedTmid = 0x4D450002;
constexpr jlong kUntouchedSec = 0x4D45000000000008LL;
constexpr jlong kUntouchedUsec = 0x4D45000000000009LL;

std::string replace_all(std::string text, const std::string& token, const std::string& value) {
  for (std::size_t at = 0; (at = text.find(token, at)) != std::string::npos; at += value.size()) {
    text.replace(at, token.size(), value);
  }
  return text;
}

Bytes ulp_datagram() {
  // One datagram of a one-datagram packet: "SIG", count 1, sequence 1, length 8.
  Bytes bytes(80, 0x5a);
  std::memset(bytes.data(), 0, 56);
  std::memcpy(bytes.data(), "SIG", 3);
  put32(bytes, 56, 1);
  put32(bytes, 60, 1);
  put32(bytes, 68, 8);
  return bytes;
}

void drain(int fd) {
  char buffer[65536];
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
  }
}

// What one call gave: its result as text, its lines, and the descriptor
// that Java now holds (-1 when none).
struct Observed {
  std::string result;
  std::string lines;
  int held = -1;
  bool failed = false;
};

// A case's fixture and its one call; everything it made goes with it.
class Fixture {
 public:
  explicit Fixture(Call call) : call_(call) {
    switch (call_) {
      case Call::uds_server:
      case Call::uds_server_low:
      case Call::unlink:
        leave_stale_file();
        break;
      case Call::client:
      case Call::client_low:
        peer_ = std::make_unique<UnixDatagram>(dir_.file("peer"));
        break;
      case Call::send:
      case Call::sendto:
      case Call::close:
        peer_ = std::make_unique<UnixDatagram>(dir_.file("peer"));
        capture_stdout([&] { client_ = native::socket(jstr(dir_.path()), jstr("peer")); });
        break;
      case Call::receive:
        server_ = std::make_unique<UnixDatagram>(dir_.file("server"));
        break;
      default:
        break;
    }
  }
  ~Fixture() {
    if (client_ > 0) native::close(client_);
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  bool ready() const { return (peer_ == nullptr || peer_->fd() >= 0) && client_ != 0; }

  // Puts in place what the call takes (a datagram to receive, the file to
  // remove, the socket to close), then makes the call with descriptor 1
  // captured.
  Observed run() {
    if (call_ == Call::unlink) leave_stale_file();
    if (call_ == Call::close && client_ < 0) {
      capture_stdout([&] { client_ = native::socket(jstr(dir_.path()), jstr("peer")); });
    }
    if (call_ == Call::receive) {
      UnixDatagram sender;
      sender.send_to(dir_.file("server"), ulp_datagram());
      wait_readable(server_->fd());
    }
    if (call_ == Call::gpperfmon) udp_.send(GpperfmonBytes().bytes);

    if (low()) warm_up();
    Observed seen;
    bool low_stayed_free = true;
    seen.lines = capture_stdout([&] {
      // With descriptor 2 free, the system hands the new socket out there.
      const int saved_stderr = low() ? ::dup(STDERR_FILENO) : -1;
      if (low()) ::close(STDERR_FILENO);
      call(seen);
      if (low()) {
        low_stayed_free = fcntl(STDERR_FILENO, F_GETFD) == -1;
        ::dup2(saved_stderr, STDERR_FILENO);
        ::close(saved_stderr);
      }
    });
    EXPECT_TRUE(low_stayed_free) << "a socket stayed on descriptor 2";
    // Whatever the peer and the servers were sent is taken, for the next call.
    if (peer_ != nullptr) drain(peer_->fd());
    if (server_ != nullptr) drain(server_->fd());
    return seen;
  }

  // The case's texts with the fixture's names put in.
  std::string expand(const std::string& text, const Observed& seen, const Fault& first) const {
    std::string out = replace_all(text, "{path}", dir_.path() + "/" + file_name());
    out = replace_all(out, "{dir}", dir_.path());
    out = replace_all(out, "{port}", kLongPort);
    // Each value is looked up only where a text asks for it: target.cpp
    // knows the values the cases use, not every count or code.
    auto put = [&out](const char* token, auto value) {
      if (out.find(token) != std::string::npos) out = replace_all(out, token, value());
    };
    // A failed receive: the Linux build returns null, the macOS build its
    // record with the count and errno written.
    put("{gpperfmon failed}", [] {
      return std::string(
          target_is_macos() ? "ReceiveResult=-1 errno={n} tmid=untouched sec=untouched usec=untouched" : "null");
    });
    put("{n}", [&] { return std::to_string(target_errno(first.value)); });
    put("{s}", [&] { return target_strerror(first.value); });
    put("{gai}", [&] {
      return first.kind == kTargetResolver ? target_resolver_text(first.value) : target_gai_strerror(first.value);
    });
    put("{gai EAI_SERVICE}", [] { return target_gai_strerror(EAI_SERVICE); });
    put("{EADDRINUSE}", [] { return std::to_string(target_errno(EADDRINUSE)); });
    put("{ENAMETOOLONG}", [] { return std::to_string(target_errno(ENAMETOOLONG)); });
    return replace_all(out, "{fd}", std::to_string(descriptor_named(seen)));
  }

  // A server call that failed must leave no socket file behind.
  bool socket_file_left() const {
    const bool server = call_ == Call::uds_server || call_ == Call::uds_server_low || call_ == Call::uds_server_long;
    return server && socket_file_exists(dir_.path() + "/" + file_name());
  }

 private:
  // Makes the call once before descriptor 2 is closed: the JVM opens the
  // record's class file when it first loads it, and would take the free
  // descriptor itself.
  void warm_up() {
    Observed ignored;
    capture_stdout([&] { call(ignored); });
    if (ignored.held >= 0) native::close(ignored.held);
    if (peer_ != nullptr) drain(peer_->fd());
    if (call_ == Call::uds_server_low) leave_stale_file();
  }

  bool low() const { return call_ == Call::uds_server_low || call_ == Call::client_low || call_ == Call::udp_low; }

  void leave_stale_file() { std::ofstream(dir_.file("s")) << "stale"; }

  std::string file_name() const {
    switch (call_) {
      case Call::uds_server_long:
      case Call::unlink_long:
      case Call::client_long:
        return kLong;
      case Call::client:
      case Call::client_low:
        return "peer";
      default:
        return "s";
    }
  }

  // The descriptor a text names: the one Java holds, or the one the
  // "UNIX: sockfd = " line reported before the socket was closed again.
  static int descriptor_named(const Observed& seen) {
    const std::string prefix = "UNIX: sockfd = ";
    if (seen.lines.compare(0, prefix.size(), prefix) == 0) return std::atoi(seen.lines.c_str() + prefix.size());
    return seen.held;
  }

  std::string peer_received() const {
    if (!wait_readable(peer_->fd(), 200)) return "nothing";
    std::vector<char> buffer(65536);
    const ssize_t n = ::recv(peer_->fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    return n < 0 ? "nothing" : std::to_string(n);
  }

  void answer_of(jobject record, Observed& seen) {
    const Answer answer = read_answer(record);
    seen.held = answer.call_answer;
    seen.failed = !answer.message.value_or("").empty() || answer.call_answer < 0;
    seen.result = "answer=" + std::to_string(answer.call_answer) + " errno=" + std::to_string(answer.error) +
                  " message=" + answer.message.value_or("<null>");
  }

  void call(Observed& seen) {
    switch (call_) {
      case Call::uds_server:
      case Call::uds_server_low:
      case Call::uds_server_long:
        answer_of(native::serverSocketUds(jstr(dir_.path()), jstr(file_name())), seen);
        return;
      case Call::udp:
      case Call::udp_low:
        answer_of(native::serverSocketUdp(jstr("127.0.0.1"), jstr("0")), seen);
        return;
      case Call::udp_long_port:
        answer_of(native::serverSocketUdp(jstr("127.0.0.1"), jstr(kLongPort)), seen);
        return;
      case Call::unlink:
      case Call::unlink_long: {
        const jint result = native::unlink(jstr(dir_.path()), jstr(file_name()));
        seen.failed = result != 0;
        seen.result = "result=" + std::to_string(result) +
                      (regular_file_exists(dir_.path() + "/" + file_name()) ? " file=kept" : " file=none");
        return;
      }
      case Call::client:
      case Call::client_low:
      case Call::client_long: {
        const jint result = native::socket(jstr(dir_.path()), jstr(file_name()));
        seen.failed = result <= 0;
        seen.held = result > 0 ? result : -1;
        seen.result = "result=" + std::to_string(result);
        return;
      }
      case Call::send:
      case Call::sendto: {
        const jint result =
            call_ == Call::send
                ? native::send(client_, jbytes(Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}), 10)
                : native::sendto(client_, 12345);
        seen.failed = result < 0;
        seen.result = "result=" + std::to_string(result) + " peer=" + peer_received();
        return;
      }
      case Call::receive: {
        jobject packet = native::receive(server_->fd());
        const jint errno_field = int_field(packet, "errno");
        seen.failed = int_field(packet, "ReceiveResult") < 0;
        seen.result = "ReceiveResult=" + std::to_string(int_field(packet, "ReceiveResult")) + " errno=" +
                      (errno_field == kUntouchedNimbrelErrno ? std::string("untouched") : std::to_string(errno_field));
        return;
      }
      case Call::gpperfmon: {
        jobject metric = native::receiveGpperfmon(udp_.receiver);
        seen.failed = metric == nullptr;
        if (metric == nullptr) {
          seen.result = "null";
          return;
        }
        auto stamp = [&](const char* name, jlong untouched) {
          const jlong value = long_field(metric, name);
          if (value == untouched) return std::string("untouched");
          return value == 0 ? std::string("0") : value > 0 ? std::string("set") : std::to_string(value);
        };
        const jint tmid = int_field(metric, "tmid");
        seen.result = "ReceiveResult=" + std::to_string(int_field(metric, "ReceiveResult")) +
                      " errno=" + std::to_string(int_field(metric, "errno")) +
                      " tmid=" + (tmid == kUntouchedTmid ? std::string("untouched") : std::to_string(tmid)) +
                      " sec=" + stamp("sec", kUntouchedSec) + " usec=" + stamp("usec", kUntouchedUsec);
        return;
      }
      case Call::close: {
        const jint result = native::close(client_);
        client_ = -1;  // gone, whatever close said
        seen.failed = result != 0;
        seen.result = "result=" + std::to_string(result);
        return;
      }
    }
  }

  Call call_;
  TempDir dir_;
  std::unique_ptr<UnixDatagram> peer_;
  std::unique_ptr<UnixDatagram> server_;
  UdpLoopback udp_;
  jint client_ = -1;
};

// ---------------------------------------------------------------------------
// The table, one test a case.

class FaultCase : public JvmTest, public ::testing::WithParamInterface<Case> {};

TEST_P(FaultCase, FailsAsItMustAndTheNextCallWorks) {
  const Case& c = GetParam();
  ASSERT_TRUE(shim().loaded()) << kNoShim;
  const int sockets_before = open_socket_count();
  {
    Fixture fixture(c.call);
    ASSERT_TRUE(fixture.ready());
    std::vector<dgramlink_fault> faults;
    for (const Fault& f : c.faults) faults.push_back({f.function, f.nth, f.kind, f.value});
    ASSERT_EQ(shim().arm(faults.data(), static_cast<int>(faults.size())), 0);
    const Observed seen = fixture.run();
    EXPECT_EQ(shim().fired(), static_cast<int>(c.faults.size())) << "not every fault was reached";
    shim().disarm();

    const Fault& first = c.faults.front();
    EXPECT_EQ(seen.result, fixture.expand(c.result, seen, first));
    EXPECT_EQ(seen.lines, fixture.expand(c.lines, seen, first));
    if (seen.failed) {
      EXPECT_FALSE(fixture.socket_file_left()) << "a failed call left its socket file";
    }
    if (seen.held >= 0) native::close(seen.held);
    EXPECT_EQ(shim().live_lists(), 0) << "an address list was not freed";
    EXPECT_EQ(shim().bad_frees(), 0) << "an address list was freed that was not given out, or twice";

    // The same call, with nothing in its way.
    const Observed again = fixture.run();
    EXPECT_EQ(again.result, fixture.expand(normal_result(c.call), again, Fault{}));
    if (again.held >= 0) native::close(again.held);
  }
  EXPECT_EQ(open_socket_count(), sockets_before) << "a socket was left open";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultCase, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Every function the library imports is in the shim's table, and every one
// that can fail has a case: a new system call cannot arrive untested.
TEST(FaultTable, CoversEveryFunctionTheLibraryImports) {
  ASSERT_TRUE(shim().loaded()) << kNoShim;
  EXPECT_STREQ(shim().unknown_imports(), "") << "imported by the library, missing from the shim's table";
  std::set<std::string> with_cases;
  for (const Case& c : kCases) {
    for (const Fault& f : c.faults) with_cases.insert(f.function);
  }
  for (int i = 0; i < shim().table_size(); ++i) {
    const std::string name = shim().table_name(i);
    if (shim().table_imported(i) == 1 && shim().table_can_fail(i) == 1) {
      EXPECT_EQ(with_cases.count(name), 1u) << "the library imports " << name << ", which can fail, and it has no case";
    }
  }
}

// A fault is armed only with a value the library's system has: through the
// macOS host, an errno value or EAI_* code that macOS lacks is refused, not
// passed on under a number the dylib would misread; macOS's own codes come
// in unconverted, which the shim (Linux numbering throughout) does not take.
TEST(FaultTable, ArmsOnlyWhatTheLibrarysSystemHas) {
  ASSERT_TRUE(shim().loaded()) << kNoShim;
  struct Row {
    Fault fault;
    bool on_linux;
    bool on_macos;
  };
  const Row rows[] = {
      {{"send", 1, kErrno, ENOBUFS}, true, true},
      {{"send", 1, kErrno, EBADE}, true, false},  // Linux's only
      {{"getaddrinfo", 1, kResolver, EAI_OVERFLOW}, true, true},
      {{"getaddrinfo", 1, kResolver, EAI_INPROGRESS}, true, false},  // Linux's only
      {{"getaddrinfo", 1, kTargetResolver, kMacosEaiBadHints}, false, true},
      {{"getaddrinfo", 1, kTargetResolver, 0}, false, false},
      {{"send", 1, kTargetResolver, kMacosEaiBadHints}, false, false},
  };
  for (const Row& row : rows) {
    const dgramlink_fault fault{row.fault.function, row.fault.nth, row.fault.kind, row.fault.value};
    EXPECT_EQ(shim().arm(&fault, 1), (target_is_macos() ? row.on_macos : row.on_linux) ? 0 : -1)
        << row.fault.function << " kind " << row.fault.kind << " value " << row.fault.value;
  }
  shim().disarm();
}

// The shim sees the library's calls only through the slots it patches: every
// relocation of the library against another object's symbol must be one of
// this target's call slots (its row in target.cpp), or calls through it
// would pass the table by. Linux only: the macOS host binds the dylib's
// imports itself.
#if !defined(DGRAMLINK_FAULT_MACOS_HOST)
TEST(FaultTable, EveryImportOfTheLibraryIsASlotTheShimPatches) {
  const LinuxTarget& target = linux_target();
  const std::vector<Relocation> relocations = dynamic_relocations(library_path());
  ASSERT_FALSE(relocations.empty()) << "no dynamic relocations read from " << library_path();
  for (const Relocation& r : relocations) {
    const bool toolchain =
        r.symbol == "__cxa_finalize" || r.symbol == "__gmon_start__" || r.symbol.rfind("_ITM_", 0) == 0;
    if (!r.undefined || toolchain) continue;
    EXPECT_TRUE(r.type == target.jump_slot || (target.glob_dat != 0 && r.type == target.glob_dat))
        << library_path() << ": " << r.symbol << " has relocation type " << r.type
        << ", not a slot the shim patches on " << target.name;
  }
}
#endif

// ---------------------------------------------------------------------------
// Standard output the library cannot write to as usual: the call's result
// is the same, and a line is either whole or not there.

// A connected client of the library's and its peer, for sendto's line.
class Sending : public JvmTest {
 protected:
  void SetUp() override {
    JvmTest::SetUp();
    peer_ = std::make_unique<UnixDatagram>(dir_.file("peer"));
    capture_stdout([&] { client_ = native::socket(jstr(dir_.path()), jstr("peer")); });
    ASSERT_GT(client_, 2);
  }
  void TearDown() override {
    native::close(client_);
    JvmTest::TearDown();
  }
  // sendto's result and what the peer got, with descriptor 1 as `stdout_fd`
  // (-1: closed) for the call.
  std::string sendto_with_stdout(int stdout_fd) {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    if (stdout_fd < 0) {
      ::close(STDOUT_FILENO);
    } else {
      ::dup2(stdout_fd, STDOUT_FILENO);
    }
    const jint result = native::sendto(client_, 12345);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    Bytes got;
    const bool received = peer_->receive(got, 2000);
    return "result=" + std::to_string(result) + " peer=" + (received ? std::string(got.begin(), got.begin() + 5) : "");
  }
  TempDir dir_;
  std::unique_ptr<UnixDatagram> peer_;
  jint client_ = -1;
};

TEST_F(Sending, StandardOutputClosedFullOrBroken) {
  const std::string sent = "result=8 peer=12345";
  EXPECT_EQ(sendto_with_stdout(-1), sent) << "closed";

  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  EXPECT_EQ(sendto_with_stdout(full), sent) << "/dev/full";
  ::close(full);

  // A pipe whose reader is gone: EPIPE (the JVM ignores SIGPIPE).
  int broken[2];
  ASSERT_EQ(pipe(broken), 0);
  ::close(broken[0]);
  EXPECT_EQ(sendto_with_stdout(broken[1]), sent) << "pipe without a reader";
  ::close(broken[1]);
}

TEST_F(Sending, FullNonBlockingPipeDropsTheLineWhole) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(fcntl(out[0], F_SETFL, O_NONBLOCK), 0);
  const std::string chunk(4096, 'f');
  std::size_t filled = 0;
  for (ssize_t n; (n = ::write(out[1], chunk.data(), chunk.size())) > 0;) filled += static_cast<std::size_t>(n);
  auto drain_pipe = [&] {
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    return got;
  };

  EXPECT_EQ(sendto_with_stdout(out[1]), "result=8 peer=12345");
  EXPECT_EQ(drain_pipe(), std::string(filled, 'f')) << "a part of the line reached the full pipe";
  EXPECT_EQ(sendto_with_stdout(out[1]), "result=8 peer=12345");
  EXPECT_EQ(drain_pipe(), "item_for_sending: 12345\n");
  ::close(out[0]);
  ::close(out[1]);
}

// ---------------------------------------------------------------------------
// Descriptors 1 and 2 free when the library makes a socket: it never lands
// there, so the library's lines never reach a peer.

class LowDescriptorsFree : public JvmTest {
 protected:
  // Runs `call` with the given descriptors closed, and puts them back.
  template <typename Call>
  void without(std::initializer_list<int> closed, Call call) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<std::pair<int, int>> saved;
    for (int fd : closed) saved.emplace_back(fd, fcntl(fd, F_DUPFD, 10));
    for (int fd : closed) ::close(fd);
    call();
    for (auto [fd, copy] : saved) {
      still_free_ = still_free_ && fcntl(fd, F_GETFD) == -1;
      ::dup2(copy, fd);
      ::close(copy);
    }
  }
  // Each method once, before any descriptor is closed: the JVM opens a
  // record's class file when it first loads it, and would take the free
  // descriptor itself.
  void warm_up(const UnixDatagram& peer) {
    capture_stdout([&] {
      native::close(native::socket(jstr(dir_.path()), jstr("peer")));
      native::close(read_answer(native::serverSocketUds(jstr(dir_.path()), jstr("s"))).call_answer);
      native::close(read_answer(native::serverSocketUdp(jstr("127.0.0.1"), jstr("0"))).call_answer);
      native::unlink(jstr(dir_.path()), jstr("s"));
    });
    drain(peer.fd());
  }
  TempDir dir_;
  bool still_free_ = true;
};

TEST_F(LowDescriptorsFree, NoSocketStaysOnOneOrTwo) {
  UnixDatagram peer(dir_.file("peer"));
  warm_up(peer);
  const int sockets_before = open_socket_count();
  for (auto closed : {std::initializer_list<int>{1}, std::initializer_list<int>{1, 2}}) {
    jint client = -1;
    Answer uds, udp;
    without(closed, [&] {
      client = native::socket(jstr(dir_.path()), jstr("peer"));
      uds = read_answer(native::serverSocketUds(jstr(dir_.path()), jstr("s")));
      udp = read_answer(native::serverSocketUdp(jstr("127.0.0.1"), jstr("0")));
    });
    EXPECT_TRUE(still_free_) << "a socket was left on a descriptor the process had closed";
    EXPECT_GT(client, 2);
    EXPECT_GT(uds.call_answer, 2);
    EXPECT_EQ(uds.message, "");
    EXPECT_GT(udp.call_answer, 2);
    EXPECT_EQ(udp.message, "");
    // What the client sends is all that reaches the peer: the lines of the
    // call that made it went nowhere, not into the socket.
    const std::string text = "payload";
    std::string output =
        capture_stdout([&] { EXPECT_EQ(native::send(client, jbytes(Bytes(text.begin(), text.end())), 7), 7); });
    EXPECT_EQ(output, "");
    Bytes got;
    ASSERT_TRUE(peer.receive(got));
    EXPECT_EQ(std::string(got.begin(), got.end()), text);
    EXPECT_TRUE(nothing_waiting(peer.fd()));
    for (jint fd : {client, uds.call_answer, udp.call_answer}) native::close(fd);
    native::unlink(jstr(dir_.path()), jstr("s"));
  }
  EXPECT_EQ(open_socket_count(), sockets_before);
}

TEST_F(LowDescriptorsFree, TheLineCarriesTheMovedNumber) {
  UnixDatagram peer(dir_.file("peer"));
  warm_up(peer);
  jint client = -1;
  const std::string output =
      capture_stdout([&] { without({2}, [&] { client = native::socket(jstr(dir_.path()), jstr("peer")); }); });
  EXPECT_TRUE(still_free_);
  EXPECT_GT(client, 2);
  EXPECT_EQ(output, "UNIX: sockfd = " + std::to_string(client) + "\n");
  native::close(client);
}

// ---------------------------------------------------------------------------
// A signal while send waits for a full receiver: without SA_RESTART the send
// fails with EINTR and is not retried; with it the send goes on and
// completes once the receiver reads.

std::atomic<int> g_signals{0};
extern "C" void count_signal(int) { g_signals.fetch_add(1); }

class SignalDuringSend : public JvmTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SignalDuringSend, InterruptsOrRestarts) {
  const bool restart = GetParam();
  struct sigaction action {};
  action.sa_handler = count_signal;
  action.sa_flags = restart ? SA_RESTART : 0;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  TempDir dir;
  UnixDatagram receiver(dir.file("peer"));
  jint client = -1;
  capture_stdout([&] { client = native::socket(jstr(dir.path()), jstr("peer")); });
  ASSERT_GT(client, 2);
  // Fill the receiver's queue from a socket of the test's own.
  UnixDatagram filler;
  ASSERT_EQ(fcntl(filler.fd(), F_SETFL, O_NONBLOCK), 0);
  const Bytes one(100, 'x');
  int queued = 0;
  while (filler.send_to(dir.file("peer"), one) > 0) ++queued;
  ASSERT_GT(queued, 0);

  g_signals = 0;
  std::atomic<bool> done{false};
  const pthread_t sender = pthread_self();
  std::thread signaller([&] {
    // The send is blocked well before the first signal; a few more make sure
    // one arrives while it waits. Then the receiver reads, so that a
    // restarted send can finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 5 && !done; ++i) {
      pthread_kill(sender, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Bytes got;
    while (!done && receiver.receive(got, 100)) {
    }
  });
  jint result = -2;
  const std::string output = capture_stdout([&] { result = native::send(client, jbytes(Bytes(10, 'y')), 10); });
  done = true;
  signaller.join();
  sigaction(SIGUSR1, &previous, nullptr);
  native::close(client);

  EXPECT_GE(g_signals.load(), 1);
  if (restart) {
    EXPECT_EQ(result, 10);
    EXPECT_EQ(output, "");
  } else {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(output, "Java_SocketService_send errno: " + target_errno_words(EINTR) + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Handler, SignalDuringSend, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& param) {
  return std::string(param.param ? "WithRestart" : "WithoutRestart");
});

}  // namespace
}  // namespace dgramlink::test
