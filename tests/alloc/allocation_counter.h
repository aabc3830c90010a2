// Counts the heap allocations that libdgramlink itself asks for.
//
// The test binary defines malloc, calloc, realloc, the aligned allocators and
// the global operator new; being in the executable, they take the place of
// the C library's and the C++ runtime's for every library of the process,
// the JVM and libdgramlink among them. Each forwards to the C library and,
// while counting is on, counts the call when its return address lies inside
// libdgramlink's executable segment: a call the library made, not one the
// JVM (or the C library on the library's behalf) made.
#pragma once

#include <cstdint>
#include <string>

namespace dgramlink::test::allocations {

// Finds the executable segment of the loaded shared object that holds
// `symbol_in_it`; false (with `why`) when it cannot be found.
bool watch_object_of(const void* symbol_in_it, std::string& why);

// The watched range, for messages.
std::uintptr_t text_begin();
std::uintptr_t text_end();

void start();
// Stops counting; the calls counted since start().
long stop();

}  // namespace dgramlink::test::allocations
