// The UDP listener on real loopback sockets, and its message texts.
#include "core/udp_listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace dgramlink::test {
namespace {

// Returns a copy of the text, since the view points into a buffer that ends with this function.
std::string message_of(const UdpListenOutcome& outcome, std::string_view host, std::string_view port) {
  TextBuffer message;
  EXPECT_TRUE(compose_udp_listen_message(outcome, host, port, message));
  return std::string(message.view());
}

// The numeric text of a bound address's host.
std::string host_text(const sockaddr_storage& bound) {
  // INET6_ADDRSTRLEN has room for the longest text of either family with its terminator, and the
  // zeroes make a failed conversion come back as an empty string.
  char text[INET6_ADDRSTRLEN] = {};
  // The address lies at a different offset in each family's structure. Whatever is not AF_INET is
  // read as IPv6, so pass only addresses of these two families.
  const void* address = bound.ss_family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&bound)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_addr);
  ::inet_ntop(bound.ss_family, address, text, sizeof text);
  return text;
}

// Needs a host with both loopback addresses, as a missing ::1 fails the assertion on the
// descriptor. Port 0 lets the system pick a free port, so runs do not collide.
TEST(UdpListener, BindsTheLoopbackAddressOfEitherFamily) {
  struct Case {
    const char* host;
    int family;
  } cases[] = {{"127.0.0.1", AF_INET}, {"::1", AF_INET6}};
  for (const auto& c : cases) {
    const int before = open_descriptor_count();
    const UdpListenOutcome outcome = open_udp_listener(c.host, "0");
    ASSERT_GE(outcome.descriptor, 0) << c.host;
    EXPECT_EQ(outcome.failure, UdpListenFailure::none);
    EXPECT_EQ(message_of(outcome, c.host, "0"), "");
    // The address, and below it the socket type, are asked of the socket itself, so the test does
    // not rest on what the outcome says.
    const sockaddr_storage bound = bound_address(outcome.descriptor);
    EXPECT_EQ(host_text(bound), c.host);
    EXPECT_EQ(bound.ss_family, c.family);
    int type = 0;
    socklen_t length = sizeof type;
    ::getsockopt(outcome.descriptor, SOL_SOCKET, SO_TYPE, &type, &length);
    EXPECT_EQ(type, SOCK_DGRAM);
    // Exactly one more than before: the socket handed to the caller, with nothing left open from
    // the resolving.
    EXPECT_EQ(open_descriptor_count(), before + 1);
    ::close(outcome.descriptor);
  }
}

TEST(UdpListener, APortTakenOnTheOnlyAddressFailsTheBindAndClosesTheSocket) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    TakenPort taken(resolve_udp(host, "0"));
    // Counted once the port is taken, so whatever holds it is in both counts and only a descriptor
    // left by the listener could change the number.
    const int before = open_descriptor_count();
    const UdpListenOutcome outcome = open_udp_listener(host, taken.port.c_str());
    EXPECT_EQ(outcome.descriptor, -1);
    EXPECT_EQ(outcome.failure, UdpListenFailure::bind);
    EXPECT_EQ(open_descriptor_count(), before);
    EXPECT_EQ(
        message_of(outcome, host, taken.port),
        std::string("Failed to bind a listening UDP socket for the provided network address ") + host + ":" +
            taken.port);
  }
}

TEST(UdpListener, AnUnknownServiceIsAResolveFailureInTheResolversWords) {
  // A numeric host and a service name unknown to the local services
  // database: the resolver fails without asking any name server.
  int expected_code = 0;
  // The resolver is asked directly for its code, so the test compares the listener with this
  // machine's resolver and not with a fixed value.
  resolve_udp("127.0.0.1", "no-such-service-dgl", &expected_code);
  ASSERT_NE(expected_code, 0);

  const int before = open_descriptor_count();
  const UdpListenOutcome outcome = open_udp_listener("127.0.0.1", "no-such-service-dgl");
  EXPECT_EQ(outcome.descriptor, -1);
  EXPECT_EQ(outcome.failure, UdpListenFailure::resolve);
  EXPECT_EQ(outcome.resolver_error, expected_code);
  EXPECT_EQ(open_descriptor_count(), before);
  EXPECT_EQ(
      message_of(outcome, "127.0.0.1", "no-such-service-dgl"),
      std::string("Failed to resolve the provided network address 127.0.0.1:no-such-service-dgl: ") +
          ::gai_strerror(expected_code));
}

TEST(UdpListener, APortReadAsANumberAbove65535OrBelow0IsAResolveFailureWithoutASocket) {
  // Linux's resolver would keep the low 16 bits of these numbers (of a
  // negative one negated modulo 2^64) and bind another port than the one
  // asked for.
  struct Case {
    const char* port;
    // Refusal takes a text that is a number to its end: white space, at most one sign, then
    // digits. "70001 " and "+-1" are not, so they are left to the resolver. Digits are decimal
    // despite leading zeros, and a number too long for 64 bits still counts as beyond the range.
    bool refused;
  } cases[] = {
      {"65536", true},       {"70001", true},     {"99999", true},
      {" \t\n+65536", true}, {"0065536", true},   {"99999999999999999999999", true},
      {"-1", true},          {"-70001", true},    {"-4294927296", true},
      {"-4294901760", true}, {" \t-65535", true}, {"-99999999999999999999999", true},
      {"65535", false},      {"080", false},      {" 80", false},
      {"+0", false},         {"-0", false},       {" -000", false},
      {"70001 ", false},     {"7000l", false},    {"0x10000", false},
      {"++65536", false},    {"+-1", false},      {"-+1", false},
      {"--1", false},        {"- 1", false},      {"-", false},
      {"+", false},          {"", false},         {"domain", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_port_beyond_range(c.port), c.refused) << '"' << c.port << '"';
    // What the other texts lead to depends on the resolver, so here only the predicate is checked
    // for them.
    if (!c.refused) continue;
    const int before = open_descriptor_count();
    const UdpListenOutcome outcome = open_udp_listener("127.0.0.1", c.port);
    EXPECT_EQ(outcome.descriptor, -1) << c.port;
    EXPECT_EQ(outcome.failure, UdpListenFailure::resolve) << c.port;
    // The code a resolver gives for a service it does not accept, so a caller handles a refused
    // number like any other bad port.
    EXPECT_EQ(outcome.resolver_error, EAI_SERVICE) << c.port;
    EXPECT_EQ(open_descriptor_count(), before) << c.port;
    EXPECT_EQ(
        message_of(outcome, "127.0.0.1", c.port),
        std::string("Failed to resolve the provided network address 127.0.0.1:") + c.port + ": " +
            ::gai_strerror(EAI_SERVICE));
  }
}

TEST(UdpListener, ANegativePortThatLinuxWouldBindIsRefused) {
  // What glibc's resolver makes of these texts when asked: port 40000, and
  // port 0 (any free port); the listener binds neither.
  struct Case {
    const char* port;
    // Negated modulo 2^64, -4294927296 ends in the same low bits as 4294967296 - 4294927296 =
    // 40000. In the same way -4294901760 gives 65536, whose low 16 bits are 0.
    std::uint16_t resolved;
  } cases[] = {{"-4294927296", 40000}, {"-4294901760", 0}};
  for (const auto& c : cases) {
#ifdef __linux__
    // Shows that the resolver does accept the text, so the refusal below is the listener's own.
    const auto entries = resolve_udp("127.0.0.1", c.port);
    ASSERT_EQ(entries.size(), 1u) << c.port;
    EXPECT_EQ(port_of(entries[0]), c.resolved) << c.port;
#endif
    const int before = open_descriptor_count();
    const UdpListenOutcome outcome = open_udp_listener("127.0.0.1", c.port);
    EXPECT_EQ(outcome.descriptor, -1) << c.port;
    EXPECT_EQ(outcome.failure, UdpListenFailure::resolve) << c.port;
    EXPECT_EQ(outcome.resolver_error, EAI_SERVICE) << c.port;
    EXPECT_EQ(open_descriptor_count(), before) << c.port;
  }
  // "-1" is the text the resolver itself refuses: the same answer.
  int code = 0;
  resolve_udp("127.0.0.1", "-1", &code);
  EXPECT_EQ(code, EAI_SERVICE);
}

TEST(UdpListener, ANegativeZeroPortBindsAFreePortAsZeroDoes) {
  for (const char* port : {"-0", " -000", "0"}) {
    const UdpListenOutcome outcome = open_udp_listener("127.0.0.1", port);
    ASSERT_GE(outcome.descriptor, 0) << port;
    EXPECT_EQ(outcome.failure, UdpListenFailure::none) << port;
    // The port is read back after the bind, when the system has already replaced the 0 with one it
    // chose.
    EXPECT_NE(port_of(bound_address(outcome.descriptor)), 0) << port;
    ::close(outcome.descriptor);
  }
}

TEST(UdpListener, EveryOtherPortTextIsTheResolversToRead) {
  for (const char* port : {"65535", "+0", "domain", "no-such-service-dgl"}) {
    int code = 0;
    // The resolver's own answer comes first and the listener has to agree with it. Whether
    // "domain" is known depends on the local services database, so either branch may be taken.
    const auto entries = resolve_udp("127.0.0.1", port, &code);
    const UdpListenOutcome outcome = open_udp_listener("127.0.0.1", port);
    if (code != 0) {
      EXPECT_EQ(outcome.failure, UdpListenFailure::resolve) << port;
      EXPECT_EQ(outcome.resolver_error, code) << port;
      continue;
    }
    const std::uint16_t wanted = port_of(entries.at(0));
    // Only a resolve failure is ruled out: binding a low port such as the one for "domain" may
    // need privileges the test lacks.
    EXPECT_NE(outcome.failure, UdpListenFailure::resolve) << port;
    if (outcome.descriptor >= 0) {  // another process may hold a fixed port
      // A wanted port of 0, as from "+0", means any free port, so there is no number to compare.
      if (wanted != 0) EXPECT_EQ(port_of(bound_address(outcome.descriptor)), wanted) << port;
      ::close(outcome.descriptor);
    }
  }
}

// Lowers the descriptor limit to the lowest free descriptor, so that the
// next socket() fails with EMFILE; restores it on destruction.
struct NoDescriptorsLeft {
  rlimit saved{};
  NoDescriptorsLeft() {
    ::getrlimit(RLIMIT_NOFILE, &saved);
    // dup gives the lowest free number, which is free again after the close. The limit is one
    // above the highest number allowed: if 5 is the lowest free, a limit of 5 permits only 0 to 4,
    // all in use. Descriptor 0 must be open for this.
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit lowered = saved;
    // Only the soft limit goes down; with the hard limit untouched, an unprivileged process may
    // raise it again in the destructor.
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~NoDescriptorsLeft() { ::setrlimit(RLIMIT_NOFILE, &saved); }
};

TEST(UdpListener, ASocketThatCannotBeMadeNamesTheEntrysFamilyTypeAndProtocol) {
  UdpListenOutcome outcome;
  {
    // The inner scope restores the limit before the checks run, so that they are free to open
    // descriptors again.
    NoDescriptorsLeft limit;
    outcome = open_udp_listener("127.0.0.1", "0");
  }
  EXPECT_EQ(outcome.descriptor, -1);
  ASSERT_EQ(outcome.failure, UdpListenFailure::open);
  EXPECT_EQ(outcome.family, AF_INET);
  EXPECT_EQ(outcome.socktype, SOCK_DGRAM);
  EXPECT_EQ(outcome.protocol, IPPROTO_UDP);
  // The message carries the raw numbers, here Linux's values for AF_INET, SOCK_DGRAM and
  // IPPROTO_UDP.
  EXPECT_EQ(
      message_of(outcome, "127.0.0.1", "0"),
      "Failed to open a listening UDP socket for the provided network address 127.0.0.1:0 (family 2, type 2, "
      "protocol 17)");
}

// With 0 free, the next socket gets that number, so success has to be tested as descriptor >= 0; a
// test for > 0 would take this socket for a failure and leak it.
TEST(UdpListener, DescriptorZeroIsASocket) {
  const int saved_stdin = ::dup(0);
  ASSERT_GE(saved_stdin, 0);
  ::close(0);
  const UdpListenOutcome outcome = open_udp_listener("127.0.0.1", "0");
  ::dup2(saved_stdin, 0);  // closes the socket at 0 first, if it is there
  ::close(saved_stdin);
  // By now 0 is standard input again, so the number is only compared and must not be closed here.
  EXPECT_EQ(outcome.descriptor, 0);
  EXPECT_EQ(outcome.failure, UdpListenFailure::none);
}

TEST(UdpListenMessage, TextsOfEachFailureJoinHostAndPortWithAColon) {
  // The outcomes are filled in by hand and no socket is opened, so failures that are hard to
  // provoke get their texts checked too.
  UdpListenOutcome resolve;
  resolve.failure = UdpListenFailure::resolve;
  resolve.resolver_error = EAI_NONAME;
  UdpListenOutcome open;
  open.failure = UdpListenFailure::open;
  // A negative number, a zero and the largest 32-bit int, to show that each is printed as signed
  // decimal.
  open.family = -7;
  open.socktype = 0;
  open.protocol = 2147483647;
  UdpListenOutcome bind;
  bind.failure = UdpListenFailure::bind;
  bind.descriptor = 5;  // a later entry bound: the text of the first failure stays
  UdpListenOutcome fallback;
  fallback.failure = UdpListenFailure::nothing_to_try;

  // The host's UTF-8 bytes must reach the message unchanged.
  EXPECT_EQ(
      message_of(resolve, "h\xc3\xa9te", "p"),
      std::string("Failed to resolve the provided network address h\xc3\xa9te:p: ") + ::gai_strerror(EAI_NONAME));
  EXPECT_EQ(
      message_of(open, "", ""),
      "Failed to open a listening UDP socket for the provided network address : (family -7, type 0, protocol "
      "2147483647)");
  // An IPv6 host gets no brackets, so ::1 and 8080 read as ::1:8080.
  EXPECT_EQ(
      message_of(bind, "::1", "8080"),
      "Failed to bind a listening UDP socket for the provided network address ::1:8080");
  EXPECT_EQ(
      message_of(fallback, "localhost", "domain"), "Unable to listen on the requested port or host localhost:domain");
  EXPECT_EQ(message_of(UdpListenOutcome{}, "a", "b"), "");
}

}  // namespace
}  // namespace dgramlink::test
