#include "core/diagnostics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace dgramlink {
namespace {

using test::capture_stdout;

TEST(DiagnosticLine, WritesPiecesNumbersAndNewline) {
  EXPECT_EQ(
      capture_stdout([] { DiagnosticLine().text("a ").decimal(-12).text(" b ").hex(0x78ab928d).write(); }),
      "a -12 b 78ab928d\n");
  EXPECT_EQ(
      capture_stdout([] { DiagnosticLine().decimal(LLONG_MIN).text("|").decimal(0).text("|").hex(0).write(); }),
      "-9223372036854775808|0|0\n");
  EXPECT_EQ(capture_stdout([] { DiagnosticLine().hex(0xffffffffu).write(); }), "ffffffff\n");
}

TEST(DiagnosticLine, LongPiecesAreWrittenWhole) {
  const std::string path(10000, 'p');
  EXPECT_EQ(capture_stdout([&] { DiagnosticLine().text("x(").text(path).text(")").write(); }), "x(" + path + ")\n");
}

// Hexadecimal lines on some threads never turn another thread's decimal
// numbers hexadecimal, and no line is mixed with another.
TEST(DiagnosticLine, ConcurrentLinesStayWholeAndDecimal) {
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  const std::string out = capture_stdout([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) {
          if (t % 2 == 0) {
            DiagnosticLine().text("hex ").hex(0x8d92ab78u).text(" ").hex(0x78ab928du).write();
          } else {
            DiagnosticLine().text("dec ").decimal(t).text(" ").decimal(1000000 + i).write();
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
  });
  std::istringstream lines(out);
  int hex = 0, dec = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line == "hex 8d92ab78 78ab928d") {
      ++hex;
      continue;
    }
    int t = -1, value = -1;
    char rest = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "dec %d %d%c", &t, &value, &rest), 2) << line;
    ASSERT_EQ(line, "dec " + std::to_string(t) + " " + std::to_string(value));
    ++dec;
  }
  EXPECT_EQ(hex, kThreads / 2 * kLines);
  EXPECT_EQ(dec, kThreads / 2 * kLines);
}

// Descriptor 1 as the write end of a non-blocking pipe for the test's
// lifetime; what reached the pipe is read with drain().
class NonBlockingStdout : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(pipe_), 0);
    ASSERT_EQ(fcntl(pipe_[1], F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(fcntl(pipe_[0], F_SETFL, O_NONBLOCK), 0);
    saved_ = dup(STDOUT_FILENO);
    ASSERT_GE(dup2(pipe_[1], STDOUT_FILENO), 0);
  }
  void TearDown() override {
    dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  // Fills the pipe until it takes no more; the number of bytes put in.
  std::size_t fill() {
    const std::string chunk(4096, 'f');
    std::size_t total = 0;
    for (ssize_t n; (n = ::write(pipe_[1], chunk.data(), chunk.size())) > 0;) total += static_cast<std::size_t>(n);
    return total;
  }
  std::string drain() {
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipe_[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

TEST_F(NonBlockingStdout, ALineThatCannotBeginIsDroppedWhole) {
  const std::size_t filled = fill();
  errno = 1234;
  DiagnosticLine().text("dropped ").decimal(42).write();
  EXPECT_EQ(errno, 1234);
  EXPECT_EQ(drain(), std::string(filled, 'f'));
  DiagnosticLine().text("next").write();
  EXPECT_EQ(drain(), "next\n");
}

// A line longer than the pipe holds is written up to the full pipe, then
// waits for the reader, as it would on a blocking descriptor: it arrives
// whole and the next line after it.
TEST_F(NonBlockingStdout, ALineThatHasBegunIsFinished) {
  const std::string path(200000, 'p');
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char buffer[65536];
    pollfd in{pipe_[0], POLLIN, 0};
    while (received.size() < path.size() + 8 && poll(&in, 1, 5000) > 0) {
      const ssize_t n = ::read(pipe_[0], buffer, sizeof buffer);
      if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  DiagnosticLine().text("x(").text(path).text(")").write();
  DiagnosticLine().text("next").write();
  reader.join();
  EXPECT_EQ(received, "x(" + path + ")\nnext\n");
}

}  // namespace
}  // namespace dgramlink
