// Texts made modified UTF-8 for NewStringUTF: valid bytes kept, each
// breaking byte replaced.
#include "core/modified_utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace dgramlink::test {
namespace {

std::string as_modified_utf8(std::string_view text) {
  TextBuffer out;
  EXPECT_TRUE(out.append("<"));
  EXPECT_TRUE(append_as_modified_utf8(text, out));
  return std::string(out.view().substr(1));
}

TEST(AppendAsModifiedUtf8, EachByteThatBreaksItBecomesAQuestionMarkAndTheRestStays) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"ASCII, as the C locale gives", "Servname not supported for ai_socktype",
       "Servname not supported for ai_socktype"},
      {"UTF-8 of two and three bytes",
       "support\xc3\xa9"
       "e \xe2\x82\xac",
       "support\xc3\xa9"
       "e \xe2\x82\xac"},
      {"Latin-1 before an ASCII letter",
       "support\xe9"
       "e pour",
       "support?e pour"},
      {"Latin-1 at the end", "\xe9t\xe9", "?t?"},
      {"a lead cut by the end", "ab\xc3", "ab?"},
      {"a three-byte lead with one continuation", "\xe2\x82x", "??x"},
      {"a lone continuation", "\x80\xbf", "??"},
      {"a four-byte form, each of its bytes",
       "a\xf0\x9f\x98\x80"
       "b",
       "a????b"},
      {"overlong forms", "\xc1\xbf\xe0\x80\x80", "?????"},
      {"C0 80, modified UTF-8's zero",
       "a\xc0\x80"
       "b",
       "a\xc0\x80"
       "b"},
      {"a surrogate's three bytes", "\xed\xa0\x80", "\xed\xa0\x80"},
      {"a zero byte", std::string("a\0b", 3), "a?b"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(as_modified_utf8(c.text), c.expected) << c.name;
    const std::string result = as_modified_utf8(c.text);
    EXPECT_TRUE(is_modified_utf8({reinterpret_cast<const std::uint8_t*>(result.data()), result.size()})) << c.name;
  }
}

}  // namespace
}  // namespace dgramlink::test
