// multiply through the JVM.
#include <climits>

#include "jvm/jvm_harness.h"

namespace dgramlink::test {
namespace {

using Multiply = JvmTest;

TEST_F(Multiply, WrapsToThirtyTwoBits) {
  // 46341 squared is 2147488281, just past INT_MAX, so wrapping takes off 2^32 and leaves
  // -2147479015.
  struct Case {
    // The product is written out because a signed overflow computed here would be undefined in
    // C++.
    jint a, b, product;
  } cases[] = {
      {1 << 16, 1 << 16, 0},  {INT_MAX, 2, -2}, {-3, 4, -12},
      {INT_MIN, -1, INT_MIN}, {0, INT_MIN, 0},  {46341, 46341, -2147479015},
  };
  for (const auto& c : cases) EXPECT_EQ(native::multiply(c.a, c.b), c.product) << c.a << " * " << c.b;
}

}  // namespace
}  // namespace dgramlink::test
