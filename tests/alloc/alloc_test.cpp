// The receive paths take no heap memory of the library's own: around batches
// of receive and receiveGpperfmon calls inside a real JVM, on every path they
// have (decoded datagrams, protocol errors with their lines, idle sockets,
// failed receives), not one malloc-family call returns into libdgramlink.
#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alloc/allocation_counter.h"
#include "core/wire.h"
#include "jvm/jvm_harness.h"
#include "support/gpperfmon_bytes.h"
#include "support/ulp_datagrams.h"

namespace dgramlink::test {
namespace {

namespace counter = allocations;

constexpr int kRounds = 200;
constexpr std::string_view kSignature = "allocation-test";

// A whole packet in one datagram: its length is what follows the headers.
std::vector<std::uint8_t> whole_packet(std::size_t size) {
  return ulp_first_datagram(size, kSignature, 1, 1, 2, static_cast<std::uint32_t>(size - 72));
}

class Allocations : public JvmTest {
 protected:
  void SetUp() override {
    JvmTest::SetUp();
    const std::string library = library_path();
    // Java loaded it already; this only finds it.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << library << " is not loaded";
    void* symbol = dlsym(handle, "Java_io_velmora_tolvik_agent_ulp_jni_SocketService_multiply");
    dlclose(handle);
    ASSERT_NE(symbol, nullptr);
    std::string why;
    ASSERT_TRUE(counter::watch_object_of(symbol, why)) << why;
  }

  void TearDown() override {
    counter::stop();
    JvmTest::TearDown();
  }

  // Counts the library's allocations while `body` runs; the library's lines
  // are swallowed.
  long allocations_during(const std::function<void()>& body) {
    long counted = 0;
    capture_stdout([&] {
      counter::start();
      body();
      counted = counter::stop();
    });
    return counted;
  }
};

TEST_F(Allocations, CounterSeesTheLibrarysCallsAndNoOneElses) {
  // A socket path too long for any stack buffer: serverSocketUds composes it
  // (and its failure message) on the heap, from inside the library.
  const std::string directory(300, 'd');
  jint answer = 0;
  const long library = allocations_during([&] {
    env()->PushLocalFrame(16);
    jobject record = native::serverSocketUds(jstr(directory), jstr("x"));
    answer = record != nullptr ? int_field(record, "systemCallAnswer") : -2;
    env()->PopLocalFrame(nullptr);
  });
  EXPECT_EQ(answer, -1);
  EXPECT_GE(library, 1) << "the counter missed the library's own allocation; watched " << std::hex
                        << counter::text_begin() << "-" << counter::text_end();

  // Allocations by this binary and by the JVM are not the library's.
  const long others = allocations_during([] {
    std::vector<std::string> texts(100, std::string(1000, 'x'));
    env()->PushLocalFrame(16);
    for (int i = 0; i < 100; ++i)
      env()->DeleteLocalRef(env()->NewStringUTF(texts[static_cast<std::size_t>(i)].c_str()));
    env()->PopLocalFrame(nullptr);
  });
  EXPECT_EQ(others, 0);
}

TEST_F(Allocations, ReceiveAllocatesNothingOnAnyPath) {
  DatagramPair pair;
  struct Case {
    std::vector<std::uint8_t> bytes;
    jint result;
  };
  const std::vector<Case> cases = {
      {whole_packet(100), 100},                                // a whole packet
      {whole_packet(8000), 8000},                              // a whole packet, larger
      {whole_packet(MAX_DATAGRAM), MAX_DATAGRAM},              // the largest taken whole
      {ulp_first_datagram(300, kSignature, 3, 1, 2, 0), 300},  // first datagram of three
      {ulp_datagram(300, kSignature, 3, 2), 300},              // a later one
      {ulp_first_datagram(100, kSignature, 0, 1, 2, 0), -1},   // protocol error: an errno line
      {ulp_datagram(20, kSignature, 1, 1), -1},                // too short for the header
      {{}, -1},                                                // no bytes at all
  };
  int checked = 0;
  const long counted = allocations_during([&] {
    for (int round = 0; round < kRounds; ++round) {
      env()->PushLocalFrame(64);
      for (const Case& c : cases) {
        if (::send(pair.a, c.bytes.data(), c.bytes.size(), 0) != static_cast<ssize_t>(c.bytes.size())) continue;
        jobject packet = native::receive(pair.b);
        if (packet != nullptr && int_field(packet, "ReceiveResult") == c.result) ++checked;
      }
      jobject idle = native::receive(pair.b);  // nothing waiting
      if (idle != nullptr && int_field(idle, "ReceiveResult") == -1) ++checked;
      jobject failed = native::receive(-1);  // EBADF: an errno line
      if (failed != nullptr && int_field(failed, "errno") == EBADF) ++checked;
      env()->PopLocalFrame(nullptr);
    }
  });
  EXPECT_EQ(checked, kRounds * static_cast<int>(cases.size() + 2)) << "some receives did not decode as sent";
  EXPECT_EQ(counted, 0) << "receive allocated on the heap";
}

TEST_F(Allocations, ReceiveGpperfmonAllocatesNothingOnAnyPath) {
  const UdpLoopback udp;
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool record;  // the Linux build's answer: a record, or null
  };
  const std::vector<Case> cases = {
      {GpperfmonBytes().resize(300).bytes, true},  // an executor record, decoded and stamped
      {GpperfmonBytes().bytes, true},
      {GpperfmonBytes().resize(300).version(4).bytes, true},          // wrong version: a line and the record
      {GpperfmonBytes().resize(300).magic(0x8d92ab78).bytes, false},  // wrong magic: a line with hex numbers
      {GpperfmonBytes().resize(151).bytes, false},                    // short: a line
      {GpperfmonBytes().resize(300).type(11).bytes, false},           // type out of range: a line
      {GpperfmonBytes().resize(300).type(2).bytes, false},            // another type: nothing decoded
  };
  int checked = 0;
  const long counted = allocations_during([&] {
    for (int round = 0; round < kRounds; ++round) {
      env()->PushLocalFrame(64);
      for (const Case& c : cases) {
        if (::send(udp.sender, c.bytes.data(), c.bytes.size(), 0) != static_cast<ssize_t>(c.bytes.size())) continue;
        jobject metric = native::receiveGpperfmon(udp.receiver);
        if ((metric != nullptr) == c.record &&
            (metric == nullptr || int_field(metric, "ReceiveResult") == static_cast<jint>(c.bytes.size()))) {
          ++checked;
        }
      }
      native::receiveGpperfmon(udp.receiver);  // nothing waiting
      native::receiveGpperfmon(-1);            // EBADF: an errno line
      checked += 2;
      env()->PopLocalFrame(nullptr);
    }
  });
  EXPECT_EQ(checked, kRounds * static_cast<int>(cases.size() + 2)) << "some packets did not decode as sent";
  EXPECT_EQ(counted, 0) << "receiveGpperfmon allocated on the heap";
}

}  // namespace
}  // namespace dgramlink::test
