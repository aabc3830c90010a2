// serverSocketUds and serverSocketUdp with a SystemLibraryAnswer they cannot
// have: missing from the class path (the jvm_no_records test), no
// constructor without arguments, abstract, a field missing (the jvm_answer_*
// tests, whose class path puts that class first).
#include <fstream>
#include <string>

#include "jvm/jvm_harness.h"

namespace dgramlink::test {
namespace {

// Both methods give null with `line` written and `exception` pending, and
// neither touches the file at the socket path nor makes a socket.
void expect_nothing_happens(const std::string& line, const std::string& exception) {
  TempDir dir;
  std::ofstream(dir.file("s")) << "keep";
  // The JVM's first use (or search) of the class may open files of its own.
  native::serverSocketUds(jstr(dir.path()), jstr("s"), 0);
  take_exception();
  const int before = open_socket_count();

  jobject record = reinterpret_cast<jobject>(1);
  std::string output = capture_stdout([&] { record = native::serverSocketUds(jstr(dir.path()), jstr("s"), 0); });
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(output, line);
  EXPECT_EQ(take_exception(), exception);
  EXPECT_TRUE(regular_file_exists(dir.file("s"))) << "the file at the path must stay";
  EXPECT_EQ(open_socket_count(), before);

  record = reinterpret_cast<jobject>(1);
  output = capture_stdout([&] { record = native::serverSocketUdp(jstr("127.0.0.1"), jstr("0"), 0); });
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(output, line);
  EXPECT_EQ(take_exception(), exception);
  EXPECT_EQ(open_socket_count(), before);
}

using ClassPathNoRecords = JvmTest;
using ClassPathAnswerNoConstructor = JvmTest;
using ClassPathAnswerAbstract = JvmTest;
using ClassPathAnswerMissingField = JvmTest;

TEST_F(ClassPathNoRecords, AnswerMethodsWriteTheFindClassLineAndTouchNothing) {
  expect_nothing_happens(
      "Java_SocketService_receive: env->FindClass(\"SystemLibraryAnswer\") is NULL\n",
      "java.lang.NoClassDefFoundError");
}

TEST_F(ClassPathAnswerNoConstructor, WritesTheGetMethodIdLine) {
  expect_nothing_happens(
      "Java_SocketService_receive: env->GetMethodID(SystemLibraryAnswer, \"<init>\", \"()V\") is NULL\n",
      "java.lang.NoSuchMethodError");
}

TEST_F(ClassPathAnswerAbstract, ARecordThatCannotBeCreatedGivesNullAndNoLine) {
  expect_nothing_happens("", "java.lang.InstantiationException");
}

// The field identifiers are taken before the object is made: the
// constructor never runs.
TEST_F(ClassPathAnswerMissingField, GivesNullAndNoLineAndMakesNoObject) {
  expect_nothing_happens("", "java.lang.NoSuchFieldError");
  EXPECT_EQ(static_int_field("io/velmora/tolvik/agent/ulp/jni/SystemLibraryAnswer", "made"), 0);
}

}  // namespace
}  // namespace dgramlink::test
