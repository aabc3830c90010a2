// receive: real datagrams, crafted here and sent over real sockets, taken
// and decoded by the library inside the JVM.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jvm/jvm_harness.h"
#include "support/ulp_datagrams.h"

namespace dgramlink::test {
namespace {

// Checks the record that native::receive builds from a datagram by comparing a copy of its fields
// with an expected one. A test sends crafted bytes into pair_.a, the Receive fixture calls receive
// on pair_.b with standard output captured, and read_packet copies the Java object into a Packet.
// Expected records start from kUntouched, so a field that should stay unwritten is checked as
// well, and decoded or the with_ helpers lay the datagram's own values over it. The tests at the
// end run against an absent or unusable record class and check that the waiting datagram is still
// in the socket.
constexpr std::size_t kMaxDatagram = 65507;

// Every field of a NimbrelPacket, as Java sees it.
struct Packet {
  // The defaults differ from field to field, so a field left unwritten, or filled with its
  // neighbour's value, shows in the comparison. They must equal what the Java class's constructor
  // sets, because kUntouched is compared with real objects.
  jint result = 0x4E500001;
  std::optional<std::string> signature = "unset by the library";
  jint count = 0x4E500002;
  jint sequence = 0x4E500003;
  jint version = 0x4E500004;
  jint type = 0x4E500005;
  jint length = 0x4E500006;
  jint error = 0x4E500007;
  // Empty optional stands for a Java null and an empty vector for an array of length 0. The two
  // compare unequal, so a valid datagram without payload must yield an array, not null.
  std::optional<std::vector<std::uint8_t>> payload;

  bool operator==(const Packet&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Packet's namespace. It
// gives the payload's size alone, as a payload here can reach 65435 bytes; two payloads that
// differ in content but not in size therefore print alike.
void PrintTo(const Packet& p, std::ostream* os) {
  *os << "{result " << p.result << ", signature " << (p.signature ? "\"" + *p.signature + "\"" : "null") << ", count "
      << p.count << ", sequence " << p.sequence << ", version " << p.version << ", type " << p.type << ", length "
      << p.length << ", errno " << p.error << ", payload ";
  if (p.payload) {
    *os << p.payload->size() << " bytes";
  } else {
    *os << "null";
  }
  *os << "}";
}

// What the constructor leaves: every field the library does not write.
const Packet kUntouched{};

// Does not release `object`: the callers that loop over many records delete the local reference
// themselves after the copy.
Packet read_packet(jobject object) {
  Packet p;
  p.result = int_field(object, "ReceiveResult");
  p.signature = string_field(object, "ULPHeaderSig");
  p.count = int_field(object, "ULPHeaderCnt");
  p.sequence = int_field(object, "ULPHeaderSeq");
  p.version = int_field(object, "PacketHeaderVersion");
  p.type = int_field(object, "PacketHeaderType");
  p.length = int_field(object, "PacketHeaderLength");
  p.error = int_field(object, "errno");
  p.payload = bytes_field(object, "ReceivingDataBuffer");
  return p;
}

// The ULP header of `bytes` as Java receives it, over `base`.
Packet with_ulp_header(Packet base, const std::vector<std::uint8_t>& bytes) {
  // Reads up to the first zero byte, so the bytes must hold a terminated signature. The signature
  // field ends at offset 56, where the count starts.
  base.signature = std::string(reinterpret_cast<const char*>(bytes.data()));
  // Java's int is signed, so the unsigned number keeps its bits and changes its reading:
  // 0xFFFFFFFF becomes -1.
  base.count = static_cast<jint>(get32(bytes, 56));
  base.sequence = static_cast<jint>(get32(bytes, 60));
  return base;
}

// Version and type are 16 bits wide and widen without a sign, so 65535 stays 65535. The length is
// 32 bits wide and wraps like the count, so 2^32-1 becomes -1.
Packet with_packet_header(Packet base, const std::vector<std::uint8_t>& bytes) {
  base.version = get16(bytes, 64);
  base.type = get16(bytes, 66);
  base.length = static_cast<jint>(get32(bytes, 68));
  return base;
}

class Receive : public JvmTest {
 protected:
  // Sends one datagram to the receiving end.
  void send(const std::vector<std::uint8_t>& bytes) {
    // A failed ASSERT leaves this helper, not the test that called it; the test goes on to its
    // receive with nothing new queued.
    ASSERT_EQ(::send(pair_.a, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }

  // Calls receive on the receiving end; its record, and what it wrote.
  Packet receive(std::string& output, int fd) {
    jobject object = nullptr;
    // A stale EAGAIN on the calling thread must not pass for an idle socket
    // (a datagram of no bytes sets no errno).
    output = capture_stdout([&] {
      // Set inside the captured block, right before the call, so that the work of starting the
      // capture cannot change it again.
      errno = EAGAIN;
      object = native::receive(fd);
    });
    EXPECT_NE(object, nullptr);
    // EXPECT_NE does not return, so null is stopped here before its fields are read. The default
    // Packet handed back still has the sentinel result and fails a comparison with a record whose
    // result was set.
    if (object == nullptr) return {};
    Packet p = read_packet(object);
    env()->DeleteLocalRef(object);
    return p;
  }
  Packet receive(std::string& output) { return receive(output, pair_.b); }

  // Call this last: if a datagram is waiting, recv takes the whole of it, not just one byte. A
  // waiting datagram of no bytes makes recv return 0, which counts as not empty.
  bool queue_is_empty() {
    unsigned char byte;
    return ::recv(pair_.b, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
  }

  DatagramPair pair_;
};

TEST_F(Receive, IdleSocketGivesMinusOneAndWritesNothing) {
  std::string output;
  Packet expected = kUntouched;
  // The errno field keeps its sentinel here, and that is what tells an idle socket from a failed
  // receive, where the result is -1 too.
  expected.result = -1;
  EXPECT_EQ(receive(output), expected);
  EXPECT_EQ(output, "");
}

TEST_F(Receive, FailedReceiveReportsErrno) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Descriptor -1 is not open at all, while the pipe's read end is open but no socket, so the two
  // cases reach different errors from the same call.
  struct Case {
    const char* name;
    int fd;
    int error;
    std::string line;
  } cases[] = {
      {"descriptor -1", -1, EBADF, errno_line(EBADF)},
      {"a pipe", pipe_fds[0], ENOTSOCK, errno_line(ENOTSOCK)},
  };
  for (const auto& c : cases) {
    std::string output;
    Packet expected = kUntouched;
    expected.result = -1;
    expected.error = target_errno(c.error);
    EXPECT_EQ(receive(output, c.fd), expected) << c.name;
    EXPECT_EQ(output, c.line) << c.name;
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// The record of a valid datagram: its size, its headers, and the payload
// bytes [from, from + size).
Packet decoded(const std::vector<std::uint8_t>& bytes, bool packet_header, std::size_t from, std::size_t size) {
  Packet p = with_ulp_header(kUntouched, bytes);
  if (packet_header) p = with_packet_header(p, bytes);
  // The result is the size of the whole datagram, headers included. For 100 bytes with count 1 and
  // length 10 it is 100, while the payload is the 10 bytes from offset 72.
  p.result = static_cast<jint>(bytes.size());
  p.payload = slice(bytes, from, size);
  return p;
}

// With count 1 the length field sets the payload's size, from offset 72. With a higher count and
// sequence 1 the payload is all that follows offset 72, whatever the length says: 172 bytes with
// length 5 give 100. From sequence 2 on there is no packet header and the payload starts at 64.
TEST_F(Receive, ValidDatagramsComeOutByThePayloadRule) {
  // Bytes 64 to 71 would pass for a packet header with version 7, type 8 and length 100. As the
  // sequence is 2 they belong to the payload, which is 164 - 64 = 100 bytes, and the three header
  // fields keep their sentinels.
  auto later_looking_first = ulp_datagram(164, "ULP", 3, 2);
  put16(later_looking_first, 64, 7);
  put16(later_looking_first, 66, 8);
  put32(later_looking_first, 68, 100);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool packet_header;
    std::size_t from, size;
  } cases[] = {
      {"count 1, length 10 in 100 bytes", ulp_first_datagram(100, "ULP", 1, 3, 4, 10), true, 72, 10},
      {"count 1, length 0", ulp_first_datagram(100, "ULP", 1, 3, 4, 0), true, 72, 0},
      {"count 1, exactly 72 bytes", ulp_first_datagram(72, "ULP", 1, 3, 4, 0), true, 72, 0},
      {"count 3, sequence 1, 172 bytes", ulp_first_datagram(172, "ULP", 3, 1, 2, 5), true, 72, 100},
      {"count 3, sequence 2, 164 bytes, header-like bytes 64..71", later_looking_first, false, 64, 100},
      {"count 2, sequence 1, exactly 72 bytes", ulp_first_datagram(72, "ULP", 2, 1, 2, 9), true, 72, 0},
      {"count 2, sequence 2, exactly 64 bytes", ulp_datagram(64, "ULP", 2, 2), false, 64, 0},
      {"count 2, sequence 5", ulp_datagram(90, "ULP", 2, 5), false, 64, 26},
      {"sequence 2^31", ulp_datagram(90, "ULP", 2, 0x80000000u), false, 64, 26},
      {"count and sequence 2^32-1", ulp_datagram(90, "ULP", 0xFFFFFFFFu, 0xFFFFFFFFu), false, 64, 26},
      {"version and type 65535", ulp_first_datagram(80, "ULP", 1, 0xFFFF, 0xFFFF, 8), true, 72, 8},
      {"count 2, length 2^32-1", ulp_first_datagram(80, "ULP", 2, 1, 2, 0xFFFFFFFFu), true, 72, 8},
      {"count 2, length 2^31", ulp_first_datagram(80, "ULP", 2, 1, 2, 0x80000000u), true, 72, 8},
      {"largest datagram, count 1", ulp_first_datagram(kMaxDatagram, "ULP", 1, 1, 1, kMaxDatagram - 72), true, 72,
       kMaxDatagram - 72},
  };
  for (const auto& c : cases) {
    send(c.bytes);
    std::string output;
    EXPECT_EQ(receive(output), decoded(c.bytes, c.packet_header, c.from, c.size)) << c.name;
    EXPECT_EQ(output, "") << c.name;
  }
  // Spot checks of how Java reads the unsigned numbers.
  send(ulp_first_datagram(80, "ULP", 2, 0xFFFF, 0xFFFF, 0xFFFFFFFFu));
  std::string output;
  const Packet p = receive(output);
  // Written as literals because the table's expected records come from the helpers' own casts,
  // which these numbers check independently.
  EXPECT_EQ(p.version, 65535);
  EXPECT_EQ(p.type, 65535);
  EXPECT_EQ(p.length, -1);
  send(ulp_datagram(64, "ULP", 2, 0x80000000u));
  EXPECT_EQ(receive(output).sequence, INT32_MIN);
}

// Modified UTF-8 beyond ASCII reaches Java as the characters it encodes.
TEST_F(Receive, SignatureTextReachesJava) {
  // 55 bytes is the longest signature that leaves room for a zero in the 56-byte field. The C0 80
  // literal is split because \x80b would be read as one escape. The surrogate pair is two
  // three-byte sequences, D83D and DE00, together U+1F600.
  struct Case {
    const char* name;
    std::string signature;
    std::u16string chars;
  } cases[] = {
      {"empty", "", u""},
      {"ascii", "nimbrel-7", u"nimbrel-7"},
      {"55 bytes", std::string(55, 'z'), std::u16string(55, u'z')},
      {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
      {"U+0000 as C0 80",
       "a\xC0\x80"
       "b",
       std::u16string(u"a\0b", 3)},
      {"surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    send(ulp_datagram(64, c.signature, 2, 2));
    jobject object = native::receive(pair_.b);
    ASSERT_NE(object, nullptr) << c.name;
    EXPECT_EQ(int_field(object, "ReceiveResult"), 64) << c.name;
    jclass cls = env()->GetObjectClass(object);
    auto text = static_cast<jstring>(
        env()->GetObjectField(object, env()->GetFieldID(cls, "ULPHeaderSig", "Ljava/lang/String;")));
    ASSERT_NE(text, nullptr) << c.name;
    // GetStringLength counts UTF-16 units, so the surrogate pair has length 2. Comparing units,
    // not bytes converted back, keeps a matching error in the reverse conversion from hiding a
    // wrong string.
    std::u16string chars(static_cast<std::size_t>(env()->GetStringLength(text)), u'\0');
    env()->GetStringRegion(text, 0, static_cast<jsize>(chars.size()), reinterpret_cast<jchar*>(chars.data()));
    EXPECT_EQ(chars, c.chars) << c.name;
  }
}

// A datagram that breaks the format is consumed and reported; nothing past
// its own bytes is read. Before each one a full-size valid datagram passes
// through, so stale bytes in a reused buffer would decode as a valid packet.
TEST_F(Receive, BrokenDatagramsAreProtocolErrors) {
  // Its first 100 bytes are enough for a valid decode: 72 of headers and a length of 28. The
  // slices of 10, 63, 64 and 71 bytes would therefore look whole if old bytes behind them were
  // read.
  const auto primer = ulp_first_datagram(kMaxDatagram, "ULP", 1, 1, 1, 28, 0x55);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // True where the 64-byte ULP header is complete and its signature readable: signature, count
    // and sequence are then reported although the datagram is rejected. Version, type, length and
    // payload stay untouched in both cases.
    bool header;
  } cases[] = {
      {"no bytes", {}, false},
      {"10 bytes", slice(primer, 0, 10), false},
      {"63 bytes", slice(primer, 0, 63), false},
      {"no zero in the signature", ulp_datagram(100, std::string(56, 'S'), 2, 2), false},
      {"overlong signature byte", ulp_datagram(100, "ab\xC0\xAF", 2, 2), false},
      {"four-byte signature character", ulp_datagram(100, "\xF0\x9F\x98\x80", 2, 2), false},
      {"lone continuation in the signature", ulp_datagram(100, "a\x80", 2, 2), false},
      {"count 0", ulp_first_datagram(100, "ULP", 0, 1, 1, 10), true},
      {"sequence 0", ulp_datagram(100, "ULP", 2, 0), true},
      {"count 1, sequence 2", ulp_datagram(100, "ULP", 1, 2), true},
      {"count 1, sequence 2^31", ulp_datagram(100, "ULP", 1, 0x80000000u), true},
      {"sequence 1 in 64 bytes", slice(primer, 0, 64), true},
      {"sequence 1 in 71 bytes", slice(primer, 0, 71), true},
      {"count 1, length one past the end", ulp_first_datagram(100, "ULP", 1, 1, 1, 29), true},
      {"count 1, length 2^31", ulp_first_datagram(100, "ULP", 1, 1, 1, 0x80000000u), true},
      {"count 1, length 2^32-1", ulp_first_datagram(100, "ULP", 1, 1, 1, 0xFFFFFFFFu), true},
  };
  for (const auto& c : cases) {
    std::string output;
    send(primer);
    ASSERT_EQ(receive(output).result, static_cast<jint>(kMaxDatagram)) << c.name;
    send(c.bytes);
    // The helper must not see the short cases: an empty or 10-byte datagram has no count at offset
    // 56 to read.
    Packet expected = c.header ? with_ulp_header(kUntouched, c.bytes) : kUntouched;
    expected.result = -1;
    expected.error = target_errno(EPROTO);
    EXPECT_EQ(receive(output), expected) << c.name;
    EXPECT_EQ(output, errno_line(EPROTO)) << c.name;
    EXPECT_TRUE(queue_is_empty()) << c.name << ": the datagram is consumed";
  }
}

// The kernel keeps the first 65507 bytes of a longer datagram; they are
// decoded as if that were all.
TEST_F(Receive, LongerDatagramIsCutAndDecoded) {
  // A datagram larger than the send buffer is refused whole with EMSGSIZE, so the buffer is asked
  // to be well above the 70000 bytes sent.
  const int buffer_size = 1 << 20;
  ASSERT_EQ(::setsockopt(pair_.a, SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size), 0);
  constexpr std::size_t kSent = 70000;
  const auto later = ulp_datagram(kSent, "ULP", 2, 2, 9);
  const auto first = ulp_first_datagram(kSent, "ULP", 1, 1, 1, kMaxDatagram - 72, 9);
  const auto first_too_long = ulp_first_datagram(kSent, "ULP", 1, 1, 1, kSent - 72, 9);
  std::string output;

  send(later);
  // The expected record is that of the cut datagram: result 65507, not 70000, and a payload of
  // 65507 - 64 = 65443 bytes. No error is reported for the cut itself.
  Packet expected = decoded(slice(later, 0, kMaxDatagram), false, 64, kMaxDatagram - 64);
  EXPECT_EQ(receive(output), expected);
  EXPECT_EQ(output, "");

  send(first);
  EXPECT_EQ(receive(output), decoded(slice(first, 0, kMaxDatagram), true, 72, kMaxDatagram - 72));
  EXPECT_EQ(output, "");

  // Its length counted the bytes that were cut off.
  send(first_too_long);
  expected = with_ulp_header(kUntouched, first_too_long);
  expected.result = -1;
  expected.error = target_errno(EPROTO);
  EXPECT_EQ(receive(output), expected);
  EXPECT_EQ(output, errno_line(EPROTO));
}

// Eight Java threads poll one socket while datagrams arrive: each datagram
// is received exactly once, intact.
TEST_F(Receive, ConcurrentReceiversTakeEachDatagramOnce) {
  constexpr int kThreads = 8;
  constexpr int kDatagrams = 4000;
  // The bytes depend on the id alone, so the check below can rebuild what was sent. Even ids carry
  // a packet header and count 1; odd ids get count 5 and sequence id + 1, which is at least 2. Id
  // 401, for example, has 401 % 400 = 1 payload byte, sequence 402 and 65 bytes in all.
  auto datagram = [](int id) {
    const std::string signature = "id-" + std::to_string(id);
    const auto salt = static_cast<std::uint8_t>(id);
    const std::size_t payload = static_cast<std::size_t>(id % 400);
    if (id % 2 == 0) {
      return ulp_first_datagram(
          72 + payload, signature, 1, static_cast<std::uint16_t>(id), 4, static_cast<std::uint32_t>(payload), salt);
    }
    return ulp_datagram(64 + payload, signature, 5, static_cast<std::uint32_t>(id + 1), salt);
  };
  // A blocking sender: it waits while the receiving queue is full, and gives
  // up if nobody receives for long.
  timeval patience{10, 0};
  ASSERT_EQ(::setsockopt(pair_.a, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience), 0);
  // A plain int is enough: the sender thread alone writes it, and it is read after join.
  int sent = 0;
  std::thread sender([&] {
    for (int id = 0; id < kDatagrams; ++id) {
      const auto bytes = datagram(id);
      // A timeout ends the thread without a message; `sent` then stays below kDatagrams, which the
      // check after join reports.
      if (::send(pair_.a, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return;
      ++sent;
    }
  });

  jclass receivers = env()->FindClass("io/velmora/tolvik/agent/ulp/jni/testsupport/ConcurrentReceivers");
  ASSERT_NE(receivers, nullptr);
  jmethodID run = env()->GetStaticMethodID(
      receivers, "receive",
      "(Lio/velmora/tolvik/agent/ulp/jni/SocketService;IIIJ)[Lio/velmora/tolvik/agent/ulp/jni/NimbrelPacket;");
  ASSERT_NE(run, nullptr);
  jobjectArray records = nullptr;
  const std::string output = capture_stdout([&] {
    records = static_cast<jobjectArray>(
        env()->CallStaticObjectMethod(receivers, run, service(), pair_.b, kThreads, kDatagrams, jlong{60000}));
  });
  // Joined ahead of the assertions below, since one that returned early would destroy a joinable
  // std::thread and end the process.
  sender.join();
  // Comes before the array is touched, because GetArrayLength and most other JNI functions may not
  // be called with an exception pending.
  ASSERT_EQ(take_exception(), "");
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(output, "");
  EXPECT_EQ(sent, kDatagrams);

  // With 4000 records, ids limited to 0..3999 and no id inserted twice, each datagram was received
  // exactly once.
  std::set<int> seen;
  const jsize n = env()->GetArrayLength(records);
  EXPECT_EQ(n, kDatagrams);
  for (jsize i = 0; i < n; ++i) {
    jobject object = env()->GetObjectArrayElement(records, i);
    ASSERT_NE(object, nullptr) << "a receive returned null";
    const Packet p = read_packet(object);
    env()->DeleteLocalRef(object);
    // rfind from position 0 is a prefix test. It has to come before the id is cut out with
    // substr(3).
    ASSERT_TRUE(p.signature && p.signature->rfind("id-", 0) == 0) << ::testing::PrintToString(p);
    const int id = std::stoi(p.signature->substr(3));
    ASSERT_TRUE(id >= 0 && id < kDatagrams) << id;
    EXPECT_TRUE(seen.insert(id).second) << "datagram " << id << " received twice";
    const auto bytes = datagram(id);
    const bool first = id % 2 == 0;
    EXPECT_EQ(p, decoded(bytes, first, first ? 72 : 64, static_cast<std::size_t>(id % 400))) << "datagram " << id;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kDatagrams));
  EXPECT_TRUE(queue_is_empty());
}

// When the record cannot be made, receive returns null with `line` written
// and `exception` pending, and leaves a waiting datagram queued.
void expect_no_record_and_datagram_queued(const std::string& line, const std::string& exception) {
  DatagramPair pair;
  const auto bytes = ulp_first_datagram(100, "ULP", 1, 3, 4, 10);
  ASSERT_EQ(::send(pair.a, bytes.data(), bytes.size(), 0), 100);
  // Starts as a non-null dummy, so the null expected below can only have come from receive.
  jobject object = reinterpret_cast<jobject>(1);
  const std::string output = capture_stdout([&] { object = native::receive(pair.b); });
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(output, line);
  EXPECT_EQ(take_exception(), exception);
  // Twice the datagram's size, so that a count of exactly 100 shows its true length and not the
  // buffer's limit.
  std::vector<std::uint8_t> queued(200);
  const ssize_t n = ::recv(pair.b, queued.data(), queued.size(), MSG_DONTWAIT);
  ASSERT_EQ(n, 100);
  queued.resize(100);
  EXPECT_EQ(queued, bytes);
}

// Each of these runs in a JVM of its own, whose class path lacks
// NimbrelPacket or puts an unusable one first.
using ClassPathNoRecords = JvmTest;
using ClassPathNimbrelNoConstructor = JvmTest;
using ClassPathNimbrelAbstract = JvmTest;
using ClassPathNimbrelMissingField = JvmTest;

// The body does not set up the class path; the JVM must already have been started with the one the
// suite's name calls for.
TEST_F(ClassPathNoRecords, ReceiveLeavesTheWaitingDatagramQueued) {
  expect_no_record_and_datagram_queued(
      "Java_SocketService_receive: env->FindClass(\"NIMBRELPACKET\") is NULL\n", "java.lang.NoClassDefFoundError");
}

TEST_F(ClassPathNimbrelNoConstructor, WaitingDatagramStaysQueued) {
  expect_no_record_and_datagram_queued(
      "Java_SocketService_receive: env->GetMethodID(NIMBRELPACKET, \"<init>\", \"()V\") is NULL\n",
      "java.lang.NoSuchMethodError");
}

TEST_F(ClassPathNimbrelAbstract, WaitingDatagramStaysQueued) {
  // No line is expected: the class and its constructor are found, and it is the creation of the
  // object that fails, leaving just the exception.
  expect_no_record_and_datagram_queued("", "java.lang.InstantiationException");
}

// Every field is looked up before the socket is read, and after the object
// is made: the constructor has run once.
TEST_F(ClassPathNimbrelMissingField, WaitingDatagramStaysQueued) {
  expect_no_record_and_datagram_queued("", "java.lang.NoSuchFieldError");
  EXPECT_EQ(static_int_field("io/velmora/tolvik/agent/ulp/jni/NimbrelPacket", "made"), 1);
}

}  // namespace
}  // namespace dgramlink::test
