// serverSocketUdp through a real JVM, on loopback only.
#include <netdb.h>
#include <netinet/in.h>

#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "jvm/jvm_harness.h"

namespace dgramlink::test {
namespace {

Answer server_socket_udp(const char* host, const char* port, jint unused = 0) {
  jobject record = native::serverSocketUdp(host ? jstr(host) : nullptr, port ? jstr(port) : nullptr, unused);
  EXPECT_NE(record, nullptr);
  return read_answer(record);
}

std::string bind_text(const std::string& host, const std::string& port) {
  return "Failed to bind a listening UDP socket for the provided network address " + host + ":" + port;
}

bool same_host(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  }
  return std::memcmp(
             &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr,
             sizeof(in6_addr)) == 0;
}

using UdpServerSocket = JvmTest;

TEST_F(UdpServerSocket, BindsTheLoopbackAddressOfEitherFamilyWithAnEmptyMessage) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    const auto expected = resolve_udp(host, "0");
    ASSERT_EQ(expected.size(), 1u) << host;
    const int before = open_socket_count();
    const Answer a = server_socket_udp(host, "0", -77);
    ASSERT_GE(a.call_answer, 0) << host;
    EXPECT_EQ(a.error, 0);
    EXPECT_EQ(a.message, "");
    EXPECT_TRUE(same_host(bound_address(a.call_answer), expected[0])) << host;
    EXPECT_NE(port_of(bound_address(a.call_answer)), 0);
    EXPECT_EQ(open_socket_count(), before + 1);
    EXPECT_EQ(native::close(a.call_answer), 0);
  }
}

TEST_F(UdpServerSocket, APortTakenOnEveryAddressGivesMinusOneAndTheBindText) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    TakenPort taken(resolve_udp(host, "0"));
    const int before = open_socket_count();
    const Answer a = server_socket_udp(host, taken.port.c_str());
    EXPECT_EQ(a.call_answer, -1);
    EXPECT_EQ(a.error, 0);
    EXPECT_EQ(a.message, bind_text(host, taken.port));
    EXPECT_EQ(open_socket_count(), before) << "the socket whose bind failed must be closed";
  }
}

TEST_F(UdpServerSocket, AnUnresolvableAddressGivesTheResolversOwnWords) {
  // Numeric hosts with service names that the local services database does
  // not know: the resolver fails without asking a name server. The second
  // port is not ASCII and must stand in the text as received.
  for (const char* port : {"no-such-service-dgl", "p\xc3\xb4rt-dgl"}) {
    int code = 0;
    resolve_udp("127.0.0.1", port, &code);
    ASSERT_NE(code, 0);
    const int before = open_socket_count();
    const Answer a = server_socket_udp("127.0.0.1", port);
    EXPECT_EQ(a.call_answer, -1);
    EXPECT_EQ(a.error, 0);
    EXPECT_EQ(
        a.message, std::string("Failed to resolve the provided network address 127.0.0.1:") + port + ": " +
                       target_gai_strerror(code));
    EXPECT_EQ(open_socket_count(), before);
  }
}

TEST_F(UdpServerSocket, APortAbove65535OrBelow0IsAResolveFailureAndMakesNoSocket) {
  // "-4294927296" is port 40000 to glibc's resolver; "-1" it refuses itself.
  for (const char* host : {"127.0.0.1", "::1"}) {
    for (const char* port : {"65536", "70001", " +99999", "-1", "-4294927296", "-4294901760"}) {
      const int before = open_socket_count();
      Answer a;
      const std::string output = capture_stdout([&] { a = server_socket_udp(host, port); });
      EXPECT_EQ(output, "");
      EXPECT_EQ(a.call_answer, -1) << host << " " << port;
      EXPECT_EQ(a.error, 0);
      EXPECT_EQ(
          a.message, std::string("Failed to resolve the provided network address ") + host + ":" + port + ": " +
                         target_gai_strerror(EAI_SERVICE));
      EXPECT_EQ(open_socket_count(), before);
    }
  }
}

TEST_F(UdpServerSocket, ANullHostOrPortIsAnInvalidArgumentAndMakesNoSocket) {
  struct Case {
    const char* host;
    const char* port;
  } cases[] = {{nullptr, "0"}, {"127.0.0.1", nullptr}, {nullptr, nullptr}};
  for (const auto& c : cases) {
    const int before = open_socket_count();
    std::string output;
    Answer a;
    output = capture_stdout([&] { a = server_socket_udp(c.host, c.port); });
    EXPECT_EQ(output, "");
    EXPECT_EQ(a.call_answer, -1);
    EXPECT_EQ(a.error, target_errno(EINVAL));
    EXPECT_EQ(a.message, "Invalid argument: null host or port");
    EXPECT_EQ(open_socket_count(), before);
  }
}

// Runs inside a private network and mount namespace whose /etc/hosts gives
// "dgl-two-loopbacks" both loopback addresses (see in-private-network.sh):
// several entries for one name, and a resolver that cannot reach any name
// server. Only the jvm_private_network test runs them.
class PrivateNetworkUdp : public JvmTest {
 protected:
  static constexpr const char* kHost = "dgl-two-loopbacks";
};

TEST_F(PrivateNetworkUdp, AFirstEntryThatCannotBeBoundGivesTheSecondSocketAndTheFirstFailuresText) {
  const auto entries = resolve_udp(kHost, "0");
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_NE(entries[0].ss_family, entries[1].ss_family);
  TakenPort taken({entries[0]});  // the port is free on the second entry's address
  const int before = open_socket_count();
  const Answer a = server_socket_udp(kHost, taken.port.c_str());
  ASSERT_GE(a.call_answer, 0);
  EXPECT_EQ(a.error, 0);
  EXPECT_EQ(a.message, bind_text(kHost, taken.port));
  const sockaddr_storage bound = bound_address(a.call_answer);
  EXPECT_TRUE(same_host(bound, entries[1]));
  EXPECT_EQ(std::to_string(port_of(bound)), taken.port);
  EXPECT_EQ(open_socket_count(), before + 1) << "the first entry's socket must be closed";
  EXPECT_EQ(native::close(a.call_answer), 0);
}

TEST_F(PrivateNetworkUdp, APortTakenOnBothEntriesGivesMinusOneAndClosesBothSockets) {
  TakenPort taken(resolve_udp(kHost, "0"));
  ASSERT_EQ(taken.fds.size(), 2u);
  const int before = open_socket_count();
  const Answer a = server_socket_udp(kHost, taken.port.c_str());
  EXPECT_EQ(a.call_answer, -1);
  EXPECT_EQ(a.message, bind_text(kHost, taken.port));
  EXPECT_EQ(open_socket_count(), before);
}

TEST_F(PrivateNetworkUdp, AnEmptyHostReachesTheResolverAsAnEmptyText) {
  // Whatever the resolver makes of "" here is the outcome: the library does
  // not turn it into the wildcard address.
  int code = 0;
  const auto entries = resolve_udp("", "0", &code);
  const Answer a = server_socket_udp("", "0");
  if (code != 0) {
    EXPECT_EQ(a.call_answer, -1);
    EXPECT_EQ(
        a.message, std::string("Failed to resolve the provided network address :0: ") + target_gai_strerror(code));
  } else {
    ASSERT_GE(a.call_answer, 0);
    EXPECT_TRUE(same_host(bound_address(a.call_answer), entries[0]));
    native::close(a.call_answer);
  }
  // An absent host (the wildcard address) would have bound, so a resolve
  // failure above shows that the empty text reached the resolver as it is.
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  ASSERT_EQ(::getaddrinfo(nullptr, "0", &hints, &list), 0);
  ::freeaddrinfo(list);
}

// Runs in a Latin-1 French locale made for the run (in-latin1-locale.sh),
// which the JVM takes up at its start: glibc's resolver texts come in
// ISO-8859-1 then, and each byte of them that is not modified UTF-8 must
// reach Java as '?'.
using Latin1Locale = JvmTest;

TEST_F(Latin1Locale, AResolverTextInTheLocalesCharacterSetReachesJavaAsModifiedUtf8) {
  ASSERT_STREQ(::nl_langinfo(CODESET), "ISO-8859-1") << "locale: " << std::setlocale(LC_ALL, nullptr);
  const std::string translated = ::gai_strerror(EAI_SERVICE);
  std::string expected = "Failed to resolve the provided network address 127.0.0.1:70000: ";
  for (const char c : translated) expected += static_cast<unsigned char>(c) < 0x80 ? c : '?';
  ASSERT_NE(expected.substr(expected.size() - translated.size()), translated)
      << "the resolver's text holds no byte outside ASCII in this locale: " << translated;

  jobject record = native::serverSocketUdp(jstr("127.0.0.1"), jstr("70000"), 0);
  ASSERT_NE(record, nullptr);
  const Answer a = read_answer(record);
  EXPECT_EQ(a.call_answer, -1);
  EXPECT_EQ(a.message, expected);
  // As Java sees it: one UTF-16 unit per byte of the expected text.
  jclass cls = env()->GetObjectClass(record);
  auto message = static_cast<jstring>(
      env()->GetObjectField(record, env()->GetFieldID(cls, "systemLibraryMsg", "Ljava/lang/String;")));
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(env()->GetStringLength(message), static_cast<jsize>(expected.size()));
}

}  // namespace
}  // namespace dgramlink::test
