// close through the JVM.
#include "jvm/jvm_harness.h"

namespace dgramlink::test {
namespace {

using Close = JvmTest;

TEST_F(Close, GivesTheSystemsResultAndWritesNothing) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  // No call gives -2, so a result the lambda never set cannot pass for 0 or -1.
  jint result = -2;
  EXPECT_EQ(capture_stdout([&] { result = native::close(fd); }), "");
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(descriptor_is_open(fd));
  // A descriptor number this process does not have open, so the system's close fails with -1.
  constexpr int kNeverOpened = 987654;
  EXPECT_EQ(capture_stdout([&] { result = native::close(kNeverOpened); }), "");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(native::close(-1), -1);
}

}  // namespace
}  // namespace dgramlink::test
