// serverSocketUds and serverSocketUdp with a SystemLibraryAnswer they cannot
// use: no constructor without arguments, abstract, a field missing. Each
// suite runs in a JVM of its own (the jvm_answer_* tests) whose class path
// puts that class first.
#include <fstream>
#include <string>

#include "jvm/jvm_harness.h"

namespace dgramlink::test {
namespace {

class AnswerVariant : public JvmTest {
 protected:
  // Both methods give null with `line` written and `exception` pending, and
  // neither touches the file at the socket path nor makes a socket.
  void expect_nothing_happens(const std::string& line, const std::string& exception) {
    TempDir dir;
    std::ofstream(dir.file("s")) << "keep";
    // The JVM's first use of the class may open files of its own.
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
};

using ClassPathAnswerNoConstructor = AnswerVariant;
using ClassPathAnswerAbstract = AnswerVariant;
using ClassPathAnswerMissingField = AnswerVariant;

TEST_F(ClassPathAnswerNoConstructor, WritesTheGetMethodIdLine) {
  expect_nothing_happens(
      "Java_SocketService_receive: env->GetMethodID(SystemLibraryAnswer, \"<init>\", \"()V\") is NULL\n",
      "java.lang.NoSuchMethodError");
}

TEST_F(ClassPathAnswerAbstract, ARecordThatCannotBeCreatedGivesNullAndNoLine) {
  expect_nothing_happens("", "java.lang.InstantiationException");
}

// The field identifiers are taken before the object is made.
TEST_F(ClassPathAnswerMissingField, GivesNullAndNoLine) {
  expect_nothing_happens("", "java.lang.NoSuchFieldError");
}

}  // namespace
}  // namespace dgramlink::test
