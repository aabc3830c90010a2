#include "core/decimal_text.h"

namespace dgramlink {

char* write_decimal(char* out, long long value) noexcept {
  // The magnitude in unsigned arithmetic, so the smallest value has one too.
  unsigned long long magnitude = static_cast<unsigned long long>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0 - magnitude;
  }
  char reversed[kMaxDecimalLength];
  std::size_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count > 0) *out++ = reversed[--count];
  return out;
}

}  // namespace dgramlink
