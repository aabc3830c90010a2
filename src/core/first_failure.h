// The first failure of a call is the one it reports; later ones are dropped.
#pragma once

namespace dgramlink {

// Stores `failure` in `kept` unless a failure is kept already (anything but
// Failure::none). True when it was stored, so that the caller keeps what goes
// with it (an errno, the entry that failed) only then.
template <typename Failure>
bool keep_first(Failure& kept, Failure failure) noexcept {
  if (kept != Failure::none) return false;
  kept = failure;
  return true;
}

}  // namespace dgramlink
