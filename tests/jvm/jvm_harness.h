// The JVM the tests run the library in: one per test process, created with
// -Xcheck:jni through the invocation API, the library loaded by Java and its
// native methods reached through Java's own binding.
#pragma once

#include <jni.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace dgramlink::test {

JavaVM* vm();
// The JNI environment of the thread that created the JVM (the test thread).
JNIEnv* env();

// Everything the JVM printed through its output hook so far (-Xcheck:jni's
// warnings among it).
std::string vm_output();

// The library the JVM loaded: DGRAMLINK_TEST_LIBRARY, or the build's own.
std::string library_path();

// The class path's SocketService, and one instance of it.
jclass service_class();
jobject service();

// Each JVM test runs inside a local frame, so references do not pile up.
class JvmTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Calls of SocketService's native methods through JNI Call*Method: the JVM
// binds each by its JNI name on first use.
namespace native {
jint multiply(jint a, jint b);
jint socket(jstring directory, jstring file_name);
jint sendto(jint descriptor, jlong value);
jint send(jint descriptor, jbyteArray bytes, jint length);
jobject serverSocketUdp(jstring host, jstring port, jint unused = 0);
jobject serverSocketUds(jstring directory, jstring file_name, jint unused = 0);
jint close(jint descriptor);
jobject receive(jint descriptor);
jobject receiveGpperfmon(jint descriptor);
jint unlink(jstring directory, jstring file_name);
}  // namespace native

// A Java string from modified UTF-8 bytes (plain UTF-8 for the BMP).
jstring jstr(std::string_view text);
jbyteArray jbytes(const std::vector<std::uint8_t>& bytes);

jint int_field(jobject object, const char* name);
// A static int field of the class at `class_path` (slashes), as Java sees it.
jint static_int_field(const char* class_path, const char* name);
jlong long_field(jobject object, const char* name);
// nullopt when the field holds null.
std::optional<std::string> string_field(jobject object, const char* name);
std::optional<std::vector<std::uint8_t>> bytes_field(jobject object, const char* name);

// The fields of a SystemLibraryAnswer, as Java sees them; -2 where there
// was no record to read.
struct Answer {
  jint call_answer = -2;
  jint error = -2;
  std::optional<std::string> message;
};
Answer read_answer(jobject record);

// The class name of the pending exception (cleared), or "" when none.
std::string take_exception();

}  // namespace dgramlink::test
