/*
 * Counts the heap requests made by one loaded object, by defining the malloc family and operator
 * new here and checking the return address of each request. watch_object_of must first set the
 * address range of that object's code; start then zeroes the count, and stop ends the counting and
 * returns the total. The allocating functions note their caller whether or not counting is on,
 * then turn to glibc for the memory. The range, the switch and the count are process-wide atomics,
 * so requests from all threads add to one total.
 */
#include "alloc/allocation_counter.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

// glibc's own entry points, which the definitions below forward to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace dgramlink::test::allocations {
namespace {

// Constant initialization makes these usable by a malloc that runs before any constructor. Until a
// range is set, both ends are 0 and no address matches.
std::atomic<std::uintptr_t> g_begin{0};
std::atomic<std::uintptr_t> g_end{0};
std::atomic<bool> g_counting{false};
std::atomic<long> g_count{0};

struct Search {
  const char* file;
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

// A non-zero return ends dl_iterate_phdr's walk. With load address 0x7000 and a segment at 0x1000
// of size 0x2000, the range runs from 0x8000 up to, but not including, 0xa000.
int find_text(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  if (info->dlpi_name == nullptr || std::strcmp(info->dlpi_name, search->file) != 0) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
      search->begin = info->dlpi_addr + segment.p_vaddr;
      search->end = search->begin + segment.p_memsz;
      return 1;
    }
  }
  return 0;
}

}  // namespace

// Runs inside malloc, so it must not allocate: that would re-enter it.
inline void note(const void* caller) noexcept {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  const auto address = reinterpret_cast<std::uintptr_t>(caller);
  if (address >= g_begin.load(std::memory_order_relaxed) && address < g_end.load(std::memory_order_relaxed)) {
    g_count.fetch_add(1, std::memory_order_relaxed);
  }
}

bool watch_object_of(const void* symbol_in_it, std::string& why) {
  Dl_info info{};
  if (dladdr(symbol_in_it, &info) == 0 || info.dli_fname == nullptr) {
    why = "dladdr found no object for the symbol";
    return false;
  }
  Search search{info.dli_fname};
  dl_iterate_phdr(find_text, &search);
  if (search.begin == 0 || search.begin >= search.end) {
    why = std::string("no executable segment found for ") + info.dli_fname;
    return false;
  }
  // find_text takes the first executable segment, so this confirms that it is the one holding the
  // symbol. The range is stored only afterwards, so a failed call keeps the earlier one.
  const auto symbol = reinterpret_cast<std::uintptr_t>(symbol_in_it);
  if (symbol < search.begin || symbol >= search.end) {
    why = "the symbol lies outside the segment found";
    return false;
  }
  g_begin = search.begin;
  g_end = search.end;
  return true;
}

std::uintptr_t text_begin() { return g_begin; }
std::uintptr_t text_end() { return g_end; }

void start() {
  g_count = 0;
  g_counting = true;
}

long stop() {
  g_counting = false;
  return g_count.load();
}

}  // namespace dgramlink::test::allocations

using dgramlink::test::allocations::note;

extern "C" {

void* malloc(std::size_t size) {
  note(__builtin_return_address(0));
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  note(__builtin_return_address(0));
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
  note(__builtin_return_address(0));
  return __libc_realloc(pointer, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  note(__builtin_return_address(0));
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  note(__builtin_return_address(0));
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  note(__builtin_return_address(0));
  // With 8-byte pointers, 24 passes the first test, but 24 & 23 is 16, so it gives EINVAL; 32 & 31
  // is 0 and passes.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *result = pointer;
  return 0;
}

}  // extern "C"

namespace {
// The operators pass in their own return address, since one taken here would point into this
// binary. A size of 0 becomes 1, and exhausted memory aborts instead of throwing std::bad_alloc.
void* counted_new(std::size_t size, const void* caller) {
  note(caller);
  void* pointer = __libc_malloc(size == 0 ? 1 : size);
  if (pointer == nullptr) std::abort();
  return pointer;
}
}  // namespace

void* operator new(std::size_t size) { return counted_new(size, __builtin_return_address(0)); }
void* operator new[](std::size_t size) { return counted_new(size, __builtin_return_address(0)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  note(__builtin_return_address(0));
  return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  note(__builtin_return_address(0));
  return __libc_malloc(size == 0 ? 1 : size);
}
// The blocks came from glibc's allocator, so they go straight back to it; releases are not
// counted.
void operator delete(void* pointer) noexcept { __libc_free(pointer); }
void operator delete[](void* pointer) noexcept { __libc_free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { __libc_free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { __libc_free(pointer); }
