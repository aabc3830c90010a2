// socket, send and sendto through the JVM, on real UNIX-domain sockets.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/socket_path.h"
#include "jvm/jvm_harness.h"

namespace dgramlink::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The descriptor named by a leading "UNIX: sockfd = N" line, or -1.
int reported_descriptor(const std::string& output) {
  const std::string prefix = "UNIX: sockfd = ";
  if (output.compare(0, prefix.size(), prefix) != 0) return -1;
  return std::stoi(output.substr(prefix.size()));
}

class ClientSocket : public JvmTest {
 protected:
  // Calls socket(directory, file) with standard output captured.
  jint call_socket(jstring directory, jstring file, std::string& output) {
    jint result = -2;
    output = capture_stdout([&] { result = native::socket(directory, file); });
    return result;
  }
  jint call_socket(const std::string& directory, const std::string& file, std::string& output) {
    return call_socket(jstr(directory), jstr(file), output);
  }

  TempDir dir_;
};

TEST_F(ClientSocket, MissingFileIsNotWritableAndUsesNoDescriptor) {
  const int before = open_socket_count();
  std::string output;
  EXPECT_EQ(call_socket(dir_.path(), "nobody", output), -1);
  EXPECT_EQ(
      output,
      "Java_SocketService_socket. The requested UNIX domain socket file is not writable: " + bracketed(ENOENT) + "\n");
  EXPECT_EQ(open_socket_count(), before);
}

TEST_F(ClientSocket, NullNamesAreRefused) {
  UnixDatagram peer(dir_.file("peer"));
  const int before = open_socket_count();
  const std::string line = "Java_SocketService_socket. Invalid argument: null directory or file name\n";
  std::string output;
  EXPECT_EQ(call_socket(nullptr, jstr("peer"), output), -1);
  EXPECT_EQ(output, line);
  EXPECT_EQ(call_socket(jstr(dir_.path()), nullptr, output), -1);
  EXPECT_EQ(output, line);
  EXPECT_EQ(call_socket(nullptr, nullptr, output), -1);
  EXPECT_EQ(output, line);
  EXPECT_EQ(open_socket_count(), before);
}

TEST_F(ClientSocket, FailedConnectionNamesThePathAndClosesTheSocket) {
  // A socket file whose socket is gone: the file stays, nobody receives.
  { UnixDatagram gone(dir_.file("stale")); }
  std::ofstream(dir_.file("regular")) << "not a socket";
  // One byte more than sun_path holds, to a file that exists and is writable.
  const std::string deep = dir_.file("d");
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  const std::string long_name(target_max_socket_path() + 1 - deep.size() - 1, 'n');
  std::ofstream(deep + "/" + long_name) << "x";

  struct Case {
    std::string directory, file, error;
  } cases[] = {
      {dir_.path(), "stale", bracketed(ECONNREFUSED)},
      {dir_.path(), "regular", bracketed(ECONNREFUSED)},
      {deep, long_name, bracketed(ENAMETOOLONG)},
  };
  for (const auto& c : cases) {
    const std::string path = c.directory + "/" + c.file;
    const int before = open_socket_count();
    std::string output;
    EXPECT_EQ(call_socket(c.directory, c.file, output), -1) << path;
    const int fd = reported_descriptor(output);
    ASSERT_GT(fd, 0) << output;
    EXPECT_EQ(
        output, "UNIX: sockfd = " + std::to_string(fd) +
                    "\nJava_SocketService_socket. Unable to connect to the server (socket " + path + "): " + c.error +
                    "\n");
    EXPECT_FALSE(descriptor_is_open(fd)) << path;
    EXPECT_EQ(open_socket_count(), before) << path;
  }
}

TEST_F(ClientSocket, ConnectsToABoundPeer) {
  // The directory, one slash and the file name, as they stand: a trailing
  // slash stays, other than ASCII bytes pass unchanged, and a path that fills
  // sun_path exactly still reaches its peer.
  const std::string deep = dir_.file("d");
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  const std::string longest(target_max_socket_path() - deep.size() - 1, 'p');
  const std::pair<std::string, std::string> peers[] = {
      {dir_.path(), "peer"},
      {dir_.path() + "/",
       "p\xc3\xa9"
       "er"},
      {deep, longest}};
  for (const auto& [directory, file] : peers) {
    UnixDatagram peer(directory + "/" + file);
    std::string output;
    const jint fd = call_socket(directory, file, output);
    ASSERT_GT(fd, 0) << output;
    EXPECT_EQ(output, "UNIX: sockfd = " + std::to_string(fd) + "\n");
    ASSERT_EQ(::send(fd, "hello", 5, 0), 5);
    Bytes got;
    ASSERT_TRUE(peer.receive(got));
    EXPECT_EQ(got, bytes_of("hello"));
    EXPECT_EQ(native::close(fd), 0);
  }
}

// A process that closed its standard error gets its next socket at
// descriptor 2, where the library's socket must not stay: it is moved to the
// lowest free descriptor above 2 (fcntl F_DUPFD, whose third argument Apple's
// convention passes on the stack) before any use, and the line and the
// result carry the moved number.
TEST_F(ClientSocket, ASocketHandedOutAtDescriptorTwoMovesAboveIt) {
  UnixDatagram peer(dir_.file("peer"));
  jstring directory = jstr(dir_.path());
  jstring file = jstr("peer");
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GT(saved, STDERR_FILENO);
  std::string output;
  ::close(STDERR_FILENO);
  const jint fd = call_socket(directory, file, output);
  // The JVM's own threads open files at any moment: only when descriptor 2
  // is still free did the socket get it, and may standard error go back.
  const bool two_was_ours = !descriptor_is_open(STDERR_FILENO);
  if (two_was_ours) ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  if (!two_was_ours) GTEST_SKIP() << "another thread took descriptor 2 while it was free";
  EXPECT_GT(fd, STDERR_FILENO) << output;
  EXPECT_EQ(output, "UNIX: sockfd = " + std::to_string(fd) + "\n");
  ASSERT_EQ(::send(fd, "moved", 5, 0), 5);
  Bytes got;
  ASSERT_TRUE(peer.receive(got));
  EXPECT_EQ(got, bytes_of("moved"));
  EXPECT_EQ(native::close(fd), 0);
}

// A line that has begun on a non-blocking standard output that fills up
// waits for the reader (poll for POLLOUT) and arrives whole. The connect
// failure line names the path, so a path of about 4,000 bytes (nested
// directories) makes a line longer than the pipe, cut to one page, holds.
TEST_F(ClientSocket, ALongLineOnAFullNonBlockingOutputWaitsAndArrivesWhole) {
  std::string directory = dir_.path();
  while (directory.size() < 3900) {
    directory += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  }
  std::ofstream(directory + "/f") << "x";
  jstring jdirectory = jstr(directory);
  jstring jfile = jstr("f");

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096), 4096) << "the pipe cannot be made one page long";
  ASSERT_EQ(::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the call must wait for this
    char buffer[8192];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
      received.append(buffer, static_cast<std::size_t>(n));
  });
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(pipe_fds[1], STDOUT_FILENO);
  ::close(pipe_fds[1]);
  const jint result = native::socket(jdirectory, jfile);
  ::dup2(saved, STDOUT_FILENO);  // the pipe's last write end: the reader sees its end
  ::close(saved);
  reader.join();
  ::close(pipe_fds[0]);

  EXPECT_EQ(result, -1);
  const int fd = reported_descriptor(received);
  EXPECT_EQ(
      received, "UNIX: sockfd = " + std::to_string(fd) +
                    "\nJava_SocketService_socket. Unable to connect to the server (socket " + directory +
                    "/f): " + bracketed(ENAMETOOLONG) + "\n");
}

// A socket connected to a bound peer by socket(), for the two sends.
class Sending : public JvmTest {
 protected:
  void SetUp() override {
    JvmTest::SetUp();
    peer_ = std::make_unique<UnixDatagram>(dir_.file("peer"));
    const std::string output = capture_stdout([&] { fd_ = native::socket(jstr(dir_.path()), jstr("peer")); });
    ASSERT_GT(fd_, 0) << output;
    // A failing test must not leave a sender blocked for good.
    timeval limit{10, 0};
    ASSERT_EQ(setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit), 0);
  }
  void TearDown() override {
    if (fd_ > 0) ::close(fd_);
    JvmTest::TearDown();
  }

  jint send(jbyteArray bytes, jint length, std::string& output) {
    jint result = -2;
    output = capture_stdout([&] { result = native::send(fd_, bytes, length); });
    return result;
  }
  jint sendto(jlong value, std::string& output) {
    jint result = -2;
    output = capture_stdout([&] { result = native::sendto(fd_, value); });
    return result;
  }
  // A UNIX-domain datagram is in the peer's queue by the time send returns,
  // so an empty queue right after the call is proof; no waiting is needed.
  bool nothing_arrives() {
    Bytes got;
    return !peer_->receive(got, 0);
  }

  TempDir dir_;
  std::unique_ptr<UnixDatagram> peer_;
  jint fd_ = -1;
};

TEST_F(Sending, SendsTheFirstLengthBytesAsOneDatagram) {
  // Linux takes a 65507-byte UNIX-domain datagram with the default send
  // buffer (212992 bytes), so the largest length goes out whole.
  for (const jint length : {0, 1, 100, 65507}) {
    Bytes array(static_cast<std::size_t>(length) + 5);
    for (std::size_t i = 0; i < array.size(); ++i) array[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::string output;
    EXPECT_EQ(send(jbytes(array), length, output), length);
    EXPECT_EQ(output, "");
    Bytes got;
    ASSERT_TRUE(peer_->receive(got)) << length;
    EXPECT_EQ(got, Bytes(array.begin(), array.begin() + length)) << length;
  }
}

TEST_F(Sending, LengthOutsideTheArrayOrTheLimitSendsNothing) {
  struct Case {
    int array_size;  // -1: a null array
    jint length;
  } cases[] = {
      {-1, 0}, {-1, 10}, {10, -1}, {10, INT_MIN}, {10, 11}, {0, 1}, {70000, 65508}, {70000, INT_MAX},
  };
  for (const auto& c : cases) {
    jbyteArray array = c.array_size < 0 ? nullptr : jbytes(Bytes(static_cast<std::size_t>(c.array_size), 0xAB));
    std::string output;
    EXPECT_EQ(send(array, c.length, output), -1) << c.array_size << " " << c.length;
    EXPECT_EQ(output, "Java_SocketService_send errno: " + target_errno_words(EINVAL) + "\n");
    EXPECT_EQ(take_exception(), "") << c.array_size << " " << c.length;
    EXPECT_TRUE(nothing_arrives()) << c.array_size << " " << c.length;
  }
}

TEST_F(Sending, FailedSendsWriteTheErrnoLine) {
  std::string output;
  peer_.reset();  // the peer's socket closes; its file stays
  EXPECT_EQ(send(jbytes({1, 2, 3}), 3, output), -1);
  EXPECT_EQ(output, "Java_SocketService_send errno: " + target_errno_words(ECONNREFUSED) + "\n");
  EXPECT_EQ(sendto(5, output), -1);
  EXPECT_EQ(output, "item_for_sending: 5\nJava_SocketService_sendto errno: " + target_errno_words(ENOTCONN) + "\n");

  constexpr jint kNeverOpened = 987654;
  jint result = 0;
  output = capture_stdout([&] { result = native::send(kNeverOpened, jbytes({1}), 1); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(output, "Java_SocketService_send errno: " + target_errno_words(EBADF) + "\n");
  output = capture_stdout([&] { result = native::sendto(kNeverOpened, 42); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(output, "item_for_sending: 42\nJava_SocketService_sendto errno: " + target_errno_words(EBADF) + "\n");
}

// The pattern of ConcurrentSenders.fill.
Bytes datagram_of(int thread, int sequence, std::size_t length) {
  Bytes bytes(length);
  bytes[0] = static_cast<std::uint8_t>(thread);
  bytes[1] = static_cast<std::uint8_t>(sequence);
  bytes[2] = static_cast<std::uint8_t>(sequence >> 8);
  for (std::size_t i = 3; i < length; ++i) {
    bytes[i] = static_cast<std::uint8_t>(
        i * 31 + static_cast<std::size_t>(thread) * 101 + static_cast<std::size_t>(sequence) * 7);
  }
  return bytes;
}

TEST_F(Sending, ConcurrentSendersNeverMixTheirBytes) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 150;
  constexpr jint kLength = 65507;  // the longest copy: the widest window for a shared buffer

  std::vector<Bytes> received;
  std::thread receiver([&] {
    Bytes got;
    while (received.size() < kThreads * kPerThread && peer_->receive(got, 5000)) received.push_back(got);
  });

  jclass senders = env()->FindClass("io/velmora/tolvik/agent/ulp/jni/testsupport/ConcurrentSenders");
  ASSERT_NE(senders, nullptr);
  jmethodID run = env()->GetStaticMethodID(senders, "run", "(Lio/velmora/tolvik/agent/ulp/jni/SocketService;IIII)I");
  ASSERT_NE(run, nullptr);
  jint failures = -1;
  const std::string output = capture_stdout(
      [&] { failures = env()->CallStaticIntMethod(senders, run, service(), fd_, kThreads, kPerThread, kLength); });
  receiver.join();
  ASSERT_EQ(take_exception(), "");
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(output, "");

  ASSERT_EQ(received.size(), static_cast<std::size_t>(kThreads * kPerThread));
  int next[kThreads] = {};
  int mixed = 0;
  for (const Bytes& got : received) {
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kLength));
    const int thread = got[0];
    ASSERT_LT(thread, kThreads);
    const int sequence = got[1] | got[2] << 8;
    // One thread's datagrams arrive in the order it sent them.
    EXPECT_EQ(sequence, next[thread]++) << "thread " << thread;
    if (got != datagram_of(thread, sequence, static_cast<std::size_t>(kLength))) ++mixed;
  }
  EXPECT_EQ(mixed, 0) << "datagrams carrying another datagram's bytes";
}

TEST_F(Sending, NumberGoesOutAsEightBytesOfText) {
  struct Case {
    jlong value;
    std::string text;
    std::string wire;
  } cases[] = {
      {0, "0", std::string("0\0\0\0\0\0\0\0", 8)},
      {-1, "-1", std::string("-1\0\0\0\0\0\0", 8)},
      {1234567, "1234567", std::string("1234567\0", 8)},
      {-123456, "-123456", std::string("-123456\0", 8)},
      {12345678, "12345678", "12345678"},
      {99999999, "99999999", "99999999"},
      {-9999999, "-9999999", "-9999999"},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(sendto(c.value, output), 8) << c.text;
    EXPECT_EQ(output, "item_for_sending: " + c.text + "\n");
    Bytes got;
    ASSERT_TRUE(peer_->receive(got)) << c.text;
    EXPECT_EQ(got, bytes_of(c.wire)) << c.text;
  }
}

TEST_F(Sending, NumberTooLongForTheDatagramIsNotSent) {
  struct Case {
    jlong value;
    std::string text;
  } cases[] = {
      {100000000, "100000000"},           {123456789, "123456789"},          {-10000000, "-10000000"},
      {LONG_MIN, "-9223372036854775808"}, {LONG_MAX, "9223372036854775807"},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(sendto(c.value, output), -1) << c.text;
    EXPECT_EQ(
        output,
        "item_for_sending: " + c.text + "\nJava_SocketService_sendto errno: " + target_errno_words(EOVERFLOW) + "\n");
    EXPECT_TRUE(nothing_arrives()) << c.text;
  }
}

}  // namespace
}  // namespace dgramlink::test
