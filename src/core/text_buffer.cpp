/*
 * Appends pieces to a zero-terminated text, moving it to a larger malloc'd block when it outgrows
 * its storage.
 */
#include "core/text_buffer.h"

#include <cstdlib>
#include <cstring>

namespace dgramlink {

TextBuffer::~TextBuffer() {
  if (data_ != inline_) std::free(data_);
}

bool TextBuffer::append(std::string_view piece) noexcept {
  const std::size_t needed = size_ + piece.size() + 1;
  if (needed > capacity_) {
    // Doubles, or takes the exact need if that is larger: from 256, a need of 261 gives 512, one
    // of 851 gives 851.
    std::size_t grown = capacity_ * 2 > needed ? capacity_ * 2 : needed;
    char* bigger = static_cast<char*>(std::malloc(grown));
    if (bigger == nullptr) return false;
    std::memcpy(bigger, data_, size_ + 1);
    if (data_ != inline_) std::free(data_);
    data_ = bigger;
    capacity_ = grown;
  }
  if (!piece.empty()) std::memcpy(data_ + size_, piece.data(), piece.size());
  size_ += piece.size();
  data_[size_] = '\0';
  return true;
}

}  // namespace dgramlink
