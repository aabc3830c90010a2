#include "core/diagnostics.h"

#include <gtest/gtest.h>

#include <cerrno>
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
  EXPECT_EQ(capture_stdout([] { DiagnosticLine().text("a ").decimal(-12).text(" b ").hex(0x78ab928d).write(); }),
            "a -12 b 78ab928d\n");
  EXPECT_EQ(capture_stdout([] { DiagnosticLine().decimal(LLONG_MIN).text("|").decimal(0).text("|").hex(0).write(); }),
            "-9223372036854775808|0|0\n");
  EXPECT_EQ(capture_stdout([] { DiagnosticLine().hex(0xffffffffu).write(); }), "ffffffff\n");
}

TEST(DiagnosticLine, LongPiecesAreWrittenWhole) {
  const std::string path(10000, 'p');
  EXPECT_EQ(capture_stdout([&] { DiagnosticLine().text("x(").text(path).text(")").write(); }), "x(" + path + ")\n");
}

TEST(DiagnosticLine, ErrnoLineAndErrnoKept) {
  const std::string expected = std::string("P errno: 9 ") + std::strerror(EBADF) + "\n";
  errno = 1234;
  EXPECT_EQ(capture_stdout([] { write_errno_line("P ", EBADF); }), expected);
  EXPECT_EQ(errno, 1234);
  EXPECT_EQ(capture_stdout([] { write_errno_line("", 0); }), std::string("errno: 0 ") + std::strerror(0) + "\n");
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

}  // namespace
}  // namespace dgramlink
