// Every text the library writes, byte for byte: each line's form and each
// message's.
#include "core/texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "support/test_support.h"

namespace dgramlink {
namespace {

using test::capture_stdout;

// Takes the wording from strerror, so the expected text follows the C library in use; on Linux,
// EBADF gives "9 Bad file descriptor" with glibc.
std::string text_of(int error) { return std::to_string(error) + " " + std::strerror(error); }
// The second form of an error, used by the lines that put the number in brackets: EACCES on Linux
// gives "[13] Permission denied" with glibc.
std::string bracketed(int error) { return "[" + std::to_string(error) + "] " + std::strerror(error); }

// Each writer prints straight to standard output, so a case holds a callable that is run while the
// output is captured. The expected lines are spelled out here rather than built from the library's
// own constants, so a changed word in the library fails the test.
TEST(Texts, EachLine) {
  const struct Case {
    const char* name;
    std::function<void()> write;
    // Held without the final newline, which the loop below adds to the expectation.
    std::string line;
  } cases[] = {
      {"errno", [] { texts::write_errno_line(EBADF); }, "errno: " + text_of(EBADF)},
      {"errno 0", [] { texts::write_errno_line(0); }, "errno: " + text_of(0)},
      {"record", [] { texts::write_line(texts::kNimbrelPacketLines.find_class); },
       "Java_SocketService_receive: env->FindClass(\"NIMBRELPACKET\") is NULL"},
      {"null names", [] { texts::write_null_names_line(); },
       "Java_SocketService_socket. Invalid argument: null directory or file name"},
      {"not writable", [] { texts::write_not_writable_line(EACCES); },
       "Java_SocketService_socket. The requested UNIX domain socket file is not writable: " + bracketed(EACCES)},
      {"create", [] { texts::write_create_failure_line(); }, "Java_SocketService_socket ERROR.UNIX: sockfd <= 0"},
      {"descriptor", [] { texts::write_descriptor_line(7); }, "UNIX: sockfd = 7"},
      {"connect", [] { texts::write_connect_failure_line("/run/a/p\xc3\xa9", ECONNREFUSED); },
       "Java_SocketService_socket. Unable to connect to the server (socket /run/a/p\xc3\xa9): " +
           bracketed(ECONNREFUSED)},
      {"close", [] { texts::write_close_failure_line(); }, "Java_SocketService_socket ERROR.UNIX: close(sockfd) = -1"},
      {"send", [] { texts::write_send_failure_line(EPIPE); }, "Java_SocketService_send errno: " + text_of(EPIPE)},
      {"item", [] { texts::write_item_for_sending_line("-123456789"); }, "item_for_sending: -123456789"},
      {"sendto", [] { texts::write_sendto_failure_line(EOVERFLOW); },
       "Java_SocketService_sendto errno: " + text_of(EOVERFLOW)},
      {"short", [] { texts::write_short_packet_line(151); },
       "Java_SocketService_receiveGpperfmon ERROR: Received an unexpectedly short gpperfmon packet of length 151"},
      {"magic", [] { texts::write_bad_magic_line(0x8d92ab78, 0x78ab928d); },
       "Java_SocketService_receiveGpperfmon ERROR: Received a gpperfmon packet with invalid magic "
       "8d92ab78(expected 78ab928d)"},
      {"version", [] { texts::write_bad_version_line(-1, 5); },
       "Java_SocketService_receiveGpperfmon ERROR: Received a gpperfmon packet of invalid version -1(expected 5)"},
      {"type", [] { texts::write_bad_type_line(11); },
       "Java_SocketService_receiveGpperfmon ERROR: Received a gpperfmon packet of invalid type 11"},
  };
  // The whole captured output is compared, so a missing newline or a second line fails as well as
  // a wrong word.
  for (const Case& c : cases) EXPECT_EQ(capture_stdout(c.write), c.line + "\n") << c.name;
}

TEST(Texts, ALineLeavesErrnoAsItWas) {
  // A value that differs from the EBADF handed to the writer, so that a writer storing its
  // argument in errno would be noticed too. The check reads errno after capture_stdout has
  // returned, so the capturing must also leave it alone.
  errno = 1234;
  capture_stdout([] { texts::write_errno_line(EBADF); });
  EXPECT_EQ(errno, 1234);
}

// Host and port are put in as text, with a colon between them and nothing checked or rewritten:
// "::1" and "9" give "::1:9" without brackets, an empty host gives ":9", and the out-of-range port
// "70000" appears as it was passed. The family, type and protocol are printed as signed numbers,
// hence the -17.
TEST(Texts, EachMessage) {
  const struct Case {
    std::function<bool(TextBuffer&)> append;
    std::string message;
  } cases[] = {
      {[](TextBuffer& m) { return texts::append_unlink_failure("/d/s", m); },
       "Unable to unlink the existing UNIX domain socket file /d/s"},
      {[](TextBuffer& m) { return texts::append_create_failure("/d/s", m); },
       "Failed to create a UNIX domain socket file /d/s"},
      {[](TextBuffer& m) { return texts::append_bind_failure("/d/s", m); },
       "Failed to bind a UNIX domain socket file /d/s"},
      {[](TextBuffer& m) { return texts::append_resolve_failure("h", "70000", "Servname not supported", m); },
       "Failed to resolve the provided network address h:70000: Servname not supported"},
      {[](TextBuffer& m) { return texts::append_open_failure("::1", "9", 10, 2, -17, m); },
       "Failed to open a listening UDP socket for the provided network address ::1:9 (family 10, type 2, protocol "
       "-17)"},
      {[](TextBuffer& m) { return texts::append_listen_bind_failure("127.0.0.1", "9", m); },
       "Failed to bind a listening UDP socket for the provided network address 127.0.0.1:9"},
      {[](TextBuffer& m) { return texts::append_nothing_to_listen_on("", "9", m); },
       "Unable to listen on the requested port or host :9"},
  };
  for (const Case& c : cases) {
    // A new buffer for each case, because the functions append: a shared one would still hold the
    // message of the case before.
    TextBuffer message;
    EXPECT_TRUE(c.append(message));
    EXPECT_EQ(message.view(), c.message);
  }
}

}  // namespace
}  // namespace dgramlink
