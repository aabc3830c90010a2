// multiply and close, and the rules every method shares at the boundary.
#include <climits>

#include "jvm/jvm_harness.h"

namespace dgramlink::test {
namespace {

using Boundary = JvmTest;

TEST_F(Boundary, MultiplyWrapsToThirtyTwoBits) {
  struct Case {
    jint a, b, product;
  } cases[] = {
      {1 << 16, 1 << 16, 0}, {INT_MAX, 2, -2}, {-3, 4, -12}, {INT_MIN, -1, INT_MIN}, {0, INT_MIN, 0}, {46341, 46341, -2147479015},
  };
  for (const auto& c : cases) EXPECT_EQ(native::multiply(c.a, c.b), c.product) << c.a << " * " << c.b;
}

TEST_F(Boundary, CloseGivesTheSystemsResultAndWritesNothing) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  jint result = -2;
  EXPECT_EQ(capture_stdout([&] { result = native::close(fd); }), "");
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(descriptor_is_open(fd));
  constexpr int kNeverOpened = 987654;
  EXPECT_EQ(capture_stdout([&] { result = native::close(kNeverOpened); }), "");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(native::close(-1), -1);
}

}  // namespace
}  // namespace dgramlink::test
