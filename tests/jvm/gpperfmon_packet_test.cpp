// receiveGpperfmon through a real JVM: every path of the receive, for the
// build flavour of the library this process loaded.
//
// The `jvm` run loads the Linux library; the `jvm_macos_flavour` run loads
// the library built with the macOS behaviour, with a NodeMetric lacking
// packetType, and runs only the MacosFlavour* tests.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "jvm/jvm_harness.h"
#include "support/gpperfmon_bytes.h"

namespace dgramlink::test {
namespace {

// Drives receiveGpperfmon with prepared packets and compares the captured stdout, the returned
// record and the state of the socket with what is expected. A table of rows feeds one
// parameterised test, and each row is paired with a flavour, because the two builds differ in when
// they return a record and when they return null. Separate tests cover repeated calls, concurrent
// callers and a NodeMetric that cannot be made. The flavour here only selects expectations: it
// does not load a library, so it must match the one the process loaded.
enum class Flavour { linux_build, macos_build };
void PrintTo(Flavour flavour, std::ostream* out) { *out << (flavour == Flavour::linux_build ? "linux" : "macos"); }

// What NodeMetric's constructor sets (java/src/.../NodeMetric.java): a field
// the library did not write still holds it.
constexpr jint kUntouchedReceiveResult = 0x4D450001;
// Each untouched value is distinct, so a write that lands in the wrong field shows as well as a
// missing one.
constexpr jint kUntouchedTmid = 0x4D450002;
constexpr jint kUntouchedSsid = 0x4D450003;
constexpr jint kUntouchedCcnt = 0x4D450004;
constexpr jint kUntouchedNid = 0x4D450005;
constexpr jint kUntouchedSegid = 0x4D450006;
// The 64-bit markers have bits set in both halves, so a write of only 32 bits would leave a
// visible mixture.
constexpr jlong kUntouchedRowsout = 0x4D45000000000007LL;
constexpr jlong kUntouchedSec = 0x4D45000000000008LL;
constexpr jlong kUntouchedUsec = 0x4D45000000000009LL;
// Expected wherever a row's errno_field is nullopt.
constexpr jint kUntouchedErrno = 0x4D45000A;
constexpr jint kUntouchedPacketType = 0x4D45000B;

const std::string kError = "Java_SocketService_receiveGpperfmon ERROR: ";

// The defaults are the values a plain GpperfmonBytes packet carries, so a row names only the field
// it changes.
struct Executor {
  jint tmid = GpperfmonBytes::kTmid;
  jint ssid = GpperfmonBytes::kSsid;
  jint ccnt = GpperfmonBytes::kCcnt;
  jint nid = GpperfmonBytes::kNid;
  jint segid = GpperfmonBytes::kSegid;
  jlong rowsout = GpperfmonBytes::kRowsout;
};

enum class Feed {
  nothing,         // an idle UDP socket
  udp,             // `bytes` sent over UDP loopback
  unix_datagram,   // `bytes` sent over a UNIX datagram pair (longer than UDP allows)
  bad_descriptor,  // a descriptor that is not open
};

// One path of the receive: what goes in, and what must come out.
struct Row {
  const char* name;
  Feed feed;
  std::vector<std::uint8_t> bytes;
  // The byte count of the datagram as received, or -1. A datagram longer than the receive buffer
  // counts as what was kept: 70000 bytes sent give 65507.
  jint receive_result;
  std::optional<jint> errno_field;  // nullopt: not written
  // The whole of stdout for the call, newline included. An empty string means the call must print
  // nothing.
  std::string line;
  std::optional<Executor> decoded;  // nullopt: nothing decoded
  // True for each row that decodes, and also for Version4, where Linux prints the error and still
  // returns a record with the executor fields untouched.
  bool linux_returns_record;        // the macOS build returns it on all these paths
};

// Fills the bytes from offset 152 on with a pattern, so a tail that leaked into a decoded field
// would show. Byte 152 becomes (152 * 31 + 7) mod 256 = 111. For a size of 152 or less the loop
// does nothing.
std::vector<std::uint8_t> with_tail(std::size_t size) {
  GpperfmonBytes packet;
  packet.resize(size);
  for (std::size_t i = 152; i < size; ++i) packet.bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return packet.bytes;
}

// Built once, on first use, and then shared by the suite generators, the name function and the
// test. They refer to a row by its index, so all of them must see the same table.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = [] {
    const auto with_ccnt = [](jint ccnt) {
      Executor executor;
      executor.ccnt = ccnt;
      return executor;
    };
    // The top bit is set, so the 64 bits read as a signed number are -9223372036854775517, that is
    // -2^63 + 0x123. A conversion through 32 bits would give 291 instead.
    Executor negative_rowsout;
    negative_rowsout.rowsout = static_cast<jlong>(0x8000000000000123ULL);
    // Rows sit on both sides of the limits. 151 bytes is one short of the 152 that decode, and an
    // empty datagram returns 0 with a line where an idle socket returns -1 without one. 8d92ab78
    // is the expected magic with its bytes reversed. Type ffff is printed as -1 because the 16
    // bits are shown as a signed number.
    return std::vector<Row>{
        {"NothingWaiting", Feed::nothing, {}, -1, std::nullopt, "", std::nullopt, false},
        {"NoBytes", Feed::udp, {}, 0, 0, errno_line(0), std::nullopt, false},
        {"BadDescriptor", Feed::bad_descriptor, {}, -1, target_errno(EBADF), errno_line(EBADF), std::nullopt, false},
        {"OneByte", Feed::udp, GpperfmonBytes().resize(1).bytes, 1, 0,
         kError + "Received an unexpectedly short gpperfmon packet of length 1\n", std::nullopt, false},
        {"Bytes151", Feed::udp, GpperfmonBytes().resize(151).bytes, 151, 0,
         kError + "Received an unexpectedly short gpperfmon packet of length 151\n", std::nullopt, false},
        {"OtherByteOrder", Feed::udp, GpperfmonBytes().magic(0x8d92ab78).bytes, 152, 0,
         kError + "Received a gpperfmon packet with invalid magic 8d92ab78(expected 78ab928d)\n", std::nullopt, false},
        {"Version4", Feed::udp, GpperfmonBytes().version(4).bytes, 152, 0,
         kError + "Received a gpperfmon packet of invalid version 4(expected 5)\n", std::nullopt, true},
        {"Type0", Feed::udp, GpperfmonBytes().type(0).bytes, 152, 0,
         kError + "Received a gpperfmon packet of invalid type 0\n", std::nullopt, false},
        {"Type11", Feed::udp, GpperfmonBytes().type(11).bytes, 152, 0,
         kError + "Received a gpperfmon packet of invalid type 11\n", std::nullopt, false},
        {"TypeFFFF", Feed::udp, GpperfmonBytes().type(0xffff).bytes, 152, 0,
         kError + "Received a gpperfmon packet of invalid type -1\n", std::nullopt, false},
        {"Type2", Feed::udp, GpperfmonBytes().type(2).bytes, 152, 0, "", std::nullopt, false},
        {"Type4Of152Bytes", Feed::udp, GpperfmonBytes().bytes, 152, 0, "", Executor{}, true},
        {"Type4Of1000Bytes", Feed::udp, with_tail(1000), 1000, 0, "", Executor{}, true},
        {"CcntFFFFFFFF", Feed::udp, GpperfmonBytes().put<std::uint32_t>(16, 0xffffffff).bytes, 152, 0, "",
         with_ccnt(-1), true},
        // ccnt is 32 bits from the current sender; an older one's 16 bits
        // (two zero bytes after them) give 0..65535.
        {"SenderPacket", Feed::udp, GpperfmonBytes::from_sender().bytes, 352, 0, "", Executor{}, true},
        {"SenderPacketCcntMax", Feed::udp, GpperfmonBytes::from_sender(2147483647).bytes, 352, 0, "",
         with_ccnt(2147483647), true},
        {"OlderSenderCcnt40000", Feed::udp, GpperfmonBytes::from_older_sender(40000).bytes, 352, 0, "",
         with_ccnt(40000), true},
        {"NegativeRowsout", Feed::udp, GpperfmonBytes().put<std::uint64_t>(144, 0x8000000000000123ULL).bytes, 152, 0,
         "", negative_rowsout, true},
        {"CutToTheReceiveBuffer", Feed::unix_datagram, with_tail(70000), 65507, 0, "", Executor{}, true},
    };
  }();
  return table;
}

// The cast comes before the multiplication so that it is done in 64 bits. Nanoseconds are cut, not
// rounded, so 1999 ns counts as 1; both ends of the time window then compare fairly with a stamp
// in whole microseconds.
jlong microseconds(const timespec& t) { return static_cast<jlong>(t.tv_sec) * 1000000 + t.tv_nsec / 1000; }

class GpperfmonPaths : public JvmTest, public ::testing::WithParamInterface<std::tuple<Flavour, std::size_t>> {};

TEST_P(GpperfmonPaths, WritesTheFieldsAndTheLineAndReturnsWhatTheFlavourReturns) {
  const Flavour flavour = std::get<0>(GetParam());
  const Row& row = rows()[std::get<1>(GetParam())];

  UdpLoopback udp;
  DatagramPair unix_pair;
  // The UDP receiver serves both the idle and the UDP rows; the other two feeds replace it below.
  int descriptor = udp.receiver;
  switch (row.feed) {
    case Feed::nothing:
      break;
    case Feed::udp:
      ASSERT_TRUE(udp.send(row.bytes));
      break;
    case Feed::unix_datagram: {
      // A datagram has to fit the send buffer whole, so this asks for 1048576 bytes to make room
      // for the 70000-byte row.
      const int size = 1 << 20;
      ::setsockopt(unix_pair.a, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      ASSERT_EQ(::send(unix_pair.a, row.bytes.data(), row.bytes.size(), 0), static_cast<ssize_t>(row.bytes.size()));
      ASSERT_TRUE(wait_readable(unix_pair.b));
      descriptor = unix_pair.b;
      break;
    }
    case Feed::bad_descriptor:
      descriptor = 987654;
      break;
  }
  // A failed ASSERT in this body returns by itself. This check stops the test after a fatal
  // failure raised inside a function it called.
  if (HasFatalFailure()) return;

  timespec before{};
  timespec after{};
  jobject result = nullptr;
  // The two clock readings sit directly around the call, so the record's own time stamp has to
  // fall between them.
  const std::string output = capture_stdout([&] {
    errno = EINTR;  // a stale value that no field may report
    ::clock_gettime(CLOCK_REALTIME, &before);
    result = native::receiveGpperfmon(descriptor);
    ::clock_gettime(CLOCK_REALTIME, &after);
  });

  EXPECT_EQ(output, row.line);
  // This holds for rejected packets too: a short or invalid datagram left on the socket would be
  // met again by the next call.
  if (row.feed == Feed::udp) EXPECT_TRUE(nothing_waiting(udp.receiver)) << "the datagram must be taken";

  // For Type0, for example, Linux gives null where macOS gives a record with ReceiveResult 152 and
  // errno 0. For Version4 both give a record.
  const bool returns_record = flavour == Flavour::macos_build || row.linux_returns_record;
  if (!returns_record) {
    EXPECT_EQ(result, nullptr);
    return;
  }
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(int_field(result, "ReceiveResult"), row.receive_result);
  // A nullopt turns into the constructor's marker, so the row then demands that errno was not
  // written at all.
  EXPECT_EQ(int_field(result, "errno"), row.errno_field.value_or(kUntouchedErrno));
  if (row.decoded) {
    EXPECT_EQ(int_field(result, "tmid"), row.decoded->tmid);
    EXPECT_EQ(int_field(result, "ssid"), row.decoded->ssid);
    EXPECT_EQ(int_field(result, "ccnt"), row.decoded->ccnt);
    EXPECT_EQ(int_field(result, "nid"), row.decoded->nid);
    EXPECT_EQ(int_field(result, "segid"), row.decoded->segid);
    EXPECT_EQ(long_field(result, "rowsout"), row.decoded->rowsout);
    const jlong sec = long_field(result, "sec");
    const jlong usec = long_field(result, "usec");
    // With usec held to 0..999999, sec and usec have one reading: 10 s and 250000 us can only be
    // the stamp 10250000.
    EXPECT_GE(usec, 0);
    EXPECT_LT(usec, 1000000);
    const jlong stamp = sec * 1000000 + usec;
    EXPECT_GE(stamp, microseconds(before));
    EXPECT_LE(stamp, microseconds(after));
  } else {
    // A packet that was refused must not leave some of its fields behind in the record.
    EXPECT_EQ(int_field(result, "tmid"), kUntouchedTmid);
    EXPECT_EQ(int_field(result, "ssid"), kUntouchedSsid);
    EXPECT_EQ(int_field(result, "ccnt"), kUntouchedCcnt);
    EXPECT_EQ(int_field(result, "nid"), kUntouchedNid);
    EXPECT_EQ(int_field(result, "segid"), kUntouchedSegid);
    EXPECT_EQ(long_field(result, "rowsout"), kUntouchedRowsout);
    EXPECT_EQ(long_field(result, "sec"), kUntouchedSec);
    EXPECT_EQ(long_field(result, "usec"), kUntouchedUsec);
  }
  // The macOS agent's NodeMetric has no packetType; the Linux one keeps its own.
  if (flavour == Flavour::linux_build) EXPECT_EQ(int_field(result, "packetType"), kUntouchedPacketType);
}

// The flavour is left out because the suite prefix already tells the two apart. googletest needs
// names that are unique within a suite and made of letters, digits and underscores, which binds
// the names in the table.
std::string row_name(const ::testing::TestParamInfo<std::tuple<Flavour, std::size_t>>& info) {
  return rows()[std::get<1>(info.param)].name;
}

// Range excludes its end, so the indexes run over the whole table and a new row is picked up
// without a change here.
INSTANTIATE_TEST_SUITE_P(
    Linux, GpperfmonPaths,
    ::testing::Combine(::testing::Values(Flavour::linux_build), ::testing::Range<std::size_t>(0, rows().size())),
    row_name);
// The prefix is what the macOS run selects its tests by, so renaming it would change what that run
// covers.
INSTANTIATE_TEST_SUITE_P(
    MacosFlavour, GpperfmonPaths,
    ::testing::Combine(::testing::Values(Flavour::macos_build), ::testing::Range<std::size_t>(0, rows().size())),
    row_name);

// Each packet is received once: a second call finds nothing waiting.
using Gpperfmon = JvmTest;

TEST_F(Gpperfmon, RecordsOfOneCallAreNewAndTheNextCallFindsNothingWaiting) {
  UdpLoopback udp;
  ASSERT_TRUE(udp.send(GpperfmonBytes().bytes));
  jobject first = native::receiveGpperfmon(udp.receiver);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(int_field(first, "ReceiveResult"), 152);
  std::string output = capture_stdout([&] { EXPECT_EQ(native::receiveGpperfmon(udp.receiver), nullptr); });
  EXPECT_EQ(output, "");
  ASSERT_TRUE(udp.send(GpperfmonBytes().put<std::int32_t>(8, 42).bytes));
  jobject second = native::receiveGpperfmon(udp.receiver);
  ASSERT_NE(second, nullptr);
  // Two JNI references can differ and still name one object, so comparing the pointers would prove
  // nothing.
  EXPECT_FALSE(env()->IsSameObject(first, second));
  EXPECT_EQ(int_field(second, "tmid"), 42);
  // Read again after the second receive, to show that the later packet did not overwrite the
  // earlier record.
  EXPECT_EQ(int_field(first, "tmid"), GpperfmonBytes::kTmid);
}

// Threads writing magic lines (hexadecimal) while others write short-packet
// and version lines (decimal): every number keeps its base, no line mixes.
TEST_F(Gpperfmon, ConcurrentMagicAndDecimalLinesNeverMixOrChangeBase) {
  constexpr int kPerKind = 3;
  constexpr int kCalls = 150;
  enum Kind { kMagic, kShort, kVersion };

  // A multiset, because short-packet lines repeat: thread 0 at call 37 and thread 1 at call 0 both
  // send 38 bytes.
  std::multiset<std::string> expected;
  // The packet depends on nothing but these three arguments, so the expected lines and the sending
  // threads work from the same packets without sharing any state.
  auto packet_of = [](Kind kind, int thread, int call) {
    switch (kind) {
      case kMagic:  // values whose hexadecimal digits would also read as decimal, and others
        // Thread 0 at call 10 gives 1000a, or 65546 if the base were lost; at call 0 it gives
        // 10000, which only its value tells from a decimal number.
        return GpperfmonBytes().magic(static_cast<std::uint32_t>(0x10000 * (thread + 1) + call)).bytes;
      case kShort:
        // Lengths run from 1 to 151, so each is too short and none is empty, which would print a
        // different line.
        return GpperfmonBytes().resize(static_cast<std::size_t>(1 + (thread * 37 + call) % 151)).bytes;
      case kVersion:
        // Versions start at 6, so the valid version 5 never occurs.
        return GpperfmonBytes().version(static_cast<std::uint16_t>(6 + thread * 1000 + call)).bytes;
    }
    return std::vector<std::uint8_t>{};
  };
  for (int kind = kMagic; kind <= kVersion; ++kind) {
    for (int thread = 0; thread < kPerKind; ++thread) {
      for (int call = 0; call < kCalls; ++call) {
        const auto bytes = packet_of(static_cast<Kind>(kind), thread, call);
        // A new stream for each line keeps std::hex from carrying over into the decimal ones.
        std::ostringstream line;
        if (kind == kMagic) {
          line << kError << "Received a gpperfmon packet with invalid magic " << std::hex
               << (0x10000 * (thread + 1) + call) << "(expected 78ab928d)";
        } else if (kind == kShort) {
          line << kError << "Received an unexpectedly short gpperfmon packet of length " << bytes.size();
        } else {
          line << kError << "Received a gpperfmon packet of invalid version " << (6 + thread * 1000 + call)
               << "(expected 5)";
        }
        expected.insert(line.str());
      }
    }
  }

  // One slot per thread, such as 2 * 3 + 1 = 7 for the second version thread. Each thread touches
  // only its own slot and the vector is never resized, so no lock is needed, and the slots are
  // read after the join.
  std::vector<std::string> failures(3 * kPerKind);
  const std::string output = capture_stdout([&] {
    std::vector<std::thread> threads;
    for (int kind = kMagic; kind <= kVersion; ++kind) {
      for (int thread = 0; thread < kPerKind; ++thread) {
        const std::size_t slot = static_cast<std::size_t>(kind * kPerKind + thread);
        // The loop variables and the slot are copied because they change or end while the thread
        // runs. What is captured by reference outlives the join.
        threads.emplace_back([&, kind, thread, slot] {
          JNIEnv* thread_env = nullptr;
          // A JNIEnv belongs to one thread, so each thread needs its own before it can call into
          // the JVM.
          if (vm()->AttachCurrentThread(reinterpret_cast<void**>(&thread_env), nullptr) != JNI_OK) {
            failures[slot] = "cannot attach";
            return;
          }
          jmethodID receive = thread_env->GetMethodID(
              service_class(), "receiveGpperfmon", "(I)Lio/velmora/tolvik/agent/ulp/jni/NodeMetric;");
          UdpLoopback udp;
          for (int call = 0; call < kCalls && failures[slot].empty(); ++call) {
            const auto bytes = packet_of(static_cast<Kind>(kind), thread, call);
            if (!udp.send(bytes)) {
              failures[slot] = "cannot feed the socket";
              break;
            }
            jobject result = thread_env->CallObjectMethod(service(), receive, udp.receiver);
            if (thread_env->ExceptionCheck()) {
              // A pending exception must be cleared before further ordinary JNI calls. The text
              // stored in the slot then ends the loop.
              thread_env->ExceptionClear();
              failures[slot] = "exception";
            }
            // An attached native thread has no Java caller whose return would free its local
            // references, so without this they would pile up until the detach.
            if (result != nullptr) thread_env->DeleteLocalRef(result);
          }
          vm()->DetachCurrentThread();
        });
      }
    }
    // Joined inside the capture, so that no thread prints after stdout has been restored.
    for (auto& t : threads) t.join();
  });
  for (const auto& failure : failures) EXPECT_EQ(failure, "");

  std::multiset<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) lines.insert(line);
  EXPECT_EQ(lines.size(), expected.size());
  std::vector<std::string> unexpected;
  // set_difference needs sorted input, which a multiset gives, and it respects counts: a line
  // printed twice but expected once is reported once.
  std::set_difference(lines.begin(), lines.end(), expected.begin(), expected.end(), std::back_inserter(unexpected));
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty vector.
  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected lines, the first: " << unexpected.front();
  EXPECT_EQ(lines, expected);
  // getline accepts a last line without its newline, so the comparison above would not notice one
  // missing.
  EXPECT_EQ(output.back(), '\n');
}

// The Linux build without a NodeMetric it can make: null, the failed step's
// line if it has one, the JVM's exception for the Java caller, and the
// datagram left on the socket.
void expect_failed_step(const std::string& line, const std::string& exception) {
  UdpLoopback udp;
  ASSERT_TRUE(udp.send(GpperfmonBytes().bytes));
  // Starts as a non-null value, so the null checked below can only come from the call.
  jobject result = reinterpret_cast<jobject>(1);
  const std::string output = capture_stdout([&] { result = native::receiveGpperfmon(udp.receiver); });
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(take_exception(), exception);
  EXPECT_EQ(output, line);
  // The reverse of the path test: a step that fails before the receive must not use up a packet.
  EXPECT_FALSE(nothing_waiting(udp.receiver)) << "the datagram must stay on the socket";
}

// Run by the jvm_no_records test, whose class path lacks the record classes.
using ClassPathNoRecords = JvmTest;

TEST_F(ClassPathNoRecords, ReceiveGpperfmonWritesTheFindClassLineAndTakesNoDatagram) {
  expect_failed_step(
      "Java_SocketService_receiveGpperfmon: env->FindClass(\"NodeMetric\") is NULL\n",
      "java.lang.NoClassDefFoundError");
}

// A NodeMetric that fails one step: each suite runs in the jvm_node_metric_*
// test whose class path puts that NodeMetric first.
using ClassPathNodeMetricNoPacketType = JvmTest;
using ClassPathNodeMetricNoConstructor = JvmTest;
using ClassPathNodeMetricAbstract = JvmTest;

TEST_F(ClassPathNodeMetricNoPacketType, TheLinuxBuildStopsAtTheFailedFieldLookup) {
  expect_failed_step("", "java.lang.NoSuchFieldError");
}

TEST_F(ClassPathNodeMetricNoConstructor, WritesTheGetMethodIdLine) {
  expect_failed_step(
      "Java_SocketService_receiveGpperfmon: env->GetMethodID(constructorNodeMetric, \"<init>\", \"()V\") is NULL\n",
      "java.lang.NoSuchMethodError");
}

// An abstract class can be found and its constructor looked up; only creating the object throws.
TEST_F(ClassPathNodeMetricAbstract, ARecordThatCannotBeCreatedGivesNullAndNoLine) {
  expect_failed_step("", "java.lang.InstantiationException");
}

}  // namespace
}  // namespace dgramlink::test
