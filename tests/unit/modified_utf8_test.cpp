// Texts made modified UTF-8 for NewStringUTF: valid bytes kept, each
// breaking byte replaced.
#include "core/modified_utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace dgramlink::test {
namespace {

// The "<" goes in first so that the call has to add behind text already there; one that started
// the buffer over would lose a byte to substr and fail the comparison.
std::string as_modified_utf8(std::string_view text) {
  TextBuffer out;
  EXPECT_TRUE(out.append("<"));
  EXPECT_TRUE(append_as_modified_utf8(text, out));
  return std::string(out.view().substr(1));
}

// Replacement goes byte for byte, so each result is as long as its text: E2 82 78 becomes two
// question marks and the x, which cannot continue a sequence and is kept.
TEST(AppendAsModifiedUtf8, EachByteThatBreaksItBecomesAQuestionMarkAndTheRestStays) {
  struct Case {
    const char* name;
    // A std::string rather than a char pointer, so that the case with a zero byte in the middle
    // keeps all three of its bytes.
    std::string text;
    std::string expected;
  } cases[] = {
      {"ASCII, as the C locale gives", "Servname not supported for ai_socktype",
       "Servname not supported for ai_socktype"},
      // Octal escapes, which take at most three digits: a letter may follow them.
      {"UTF-8 of two and three bytes", "support\303\251e \342\202\254", "support\303\251e \342\202\254"},
      {"Latin-1 before an ASCII letter", "support\351e pour", "support?e pour"},
      {"Latin-1 at the end", "\351t\351", "?t?"},
      {"a lead cut by the end", "ab\303", "ab?"},
      {"a three-byte lead with one continuation", "\342\202x", "??x"},
      {"a lone continuation", "\200\277", "??"},
      {"a four-byte form, each of its bytes", "a\360\237\230\200b", "a????b"},
      {"overlong forms", "\301\277\340\200\200", "?????"},
      {"C0 80, modified UTF-8's zero", "a\300\200b", "a\300\200b"},
      {"a surrogate's three bytes", "\355\240\200", "\355\240\200"},
      {"a zero byte", std::string("a\0b", 3), "a?b"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(as_modified_utf8(c.text), c.expected) << c.name;
    const std::string result = as_modified_utf8(c.text);
    // Judges the output on its own, so an expected text in the table that is not modified UTF-8
    // itself fails here.
    EXPECT_TRUE(is_modified_utf8({reinterpret_cast<const std::uint8_t*>(result.data()), result.size()})) << c.name;
  }
}

}  // namespace
}  // namespace dgramlink::test
