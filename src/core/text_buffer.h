// A growable, zero-terminated text that lives on the stack while it is short.
//
// Messages and socket paths are built from Java strings of any length, so they
// cannot be cut to a fixed size. Short texts (the usual case) never touch the
// heap; longer ones move to malloc'd storage, released by the destructor. No
// C++ runtime allocation, no exceptions.
#pragma once

#include <cstddef>
#include <string_view>

namespace dgramlink {

class TextBuffer {
 public:
  TextBuffer() noexcept { inline_[0] = '\0'; }
  ~TextBuffer();
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  // Appends the bytes; false (and the text unchanged) only if memory ran out.
  bool append(std::string_view piece) noexcept;

  const char* c_str() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {data_, size_}; }

 private:
  static constexpr std::size_t kInline = 256;
  char inline_[kInline];
  char* data_ = inline_;
  std::size_t size_ = 0;
  std::size_t capacity_ = kInline;  // includes the terminating zero
};

}  // namespace dgramlink
