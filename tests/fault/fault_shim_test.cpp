// The fault-injection shim's self-check, without a JVM. The program runs
// with the shim preloaded and reaches its API through dlsym, as the JVM
// tests' driver does.
//
// FaultShim.*: DGRAMLINK_FAULT_LIBRARY names libdgramlink_fault_target.so,
// which the program loads with dlopen: the target's calls are counted and
// failed, the program's own are not.
// FaultShimLibrary.*: nothing set, so the shim waits for libdgramlink.so.
#include "fault/fault_shim.h"
#include "fault/fault_target.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "fault/elf_relocations.h"
#include "support/target.h"

namespace {

using dgramlink::test::linux_target;
using dgramlink::test::relocation_types;

template <class F>
F symbol(void* handle, const char* name) {
  void* p = dlsym(handle, name);
  F f;
  static_assert(sizeof f == sizeof p);
  std::memcpy(&f, &p, sizeof f);
  return f;
}

struct Shim {
#define DGRAMLINK_FAULT_SHIM_ENTRY(name)   \
  decltype(&dgramlink_fault_##name) name = \
      symbol<decltype(&dgramlink_fault_##name)>(RTLD_DEFAULT, "dgramlink_fault_" #name)
  DGRAMLINK_FAULT_SHIM_ENTRY(arm);
  DGRAMLINK_FAULT_SHIM_ENTRY(disarm);
  DGRAMLINK_FAULT_SHIM_ENTRY(calls);
  DGRAMLINK_FAULT_SHIM_ENTRY(fired);
  DGRAMLINK_FAULT_SHIM_ENTRY(live_address_lists);
  DGRAMLINK_FAULT_SHIM_ENTRY(bad_frees);
  DGRAMLINK_FAULT_SHIM_ENTRY(attached);
  DGRAMLINK_FAULT_SHIM_ENTRY(unknown_imports);
  DGRAMLINK_FAULT_SHIM_ENTRY(attach);
  DGRAMLINK_FAULT_SHIM_ENTRY(table_size);
  DGRAMLINK_FAULT_SHIM_ENTRY(table_name);
  DGRAMLINK_FAULT_SHIM_ENTRY(table_can_fail);
#undef DGRAMLINK_FAULT_SHIM_ENTRY
};

const Shim& shim() {
  static const Shim s;
  return s;
}

struct Target {
  void* handle = dlopen(DGRAMLINK_FAULT_TARGET, RTLD_NOW | RTLD_LOCAL);
#define DGRAMLINK_FAULT_TARGET_ENTRY(name) \
  decltype(&fault_target_##name) name = symbol<decltype(&fault_target_##name)>(handle, "fault_target_" #name)
  DGRAMLINK_FAULT_TARGET_ENTRY(close);
  DGRAMLINK_FAULT_TARGET_ENTRY(malloc);
  DGRAMLINK_FAULT_TARGET_ENTRY(free);
  DGRAMLINK_FAULT_TARGET_ENTRY(freeaddrinfo);
  DGRAMLINK_FAULT_TARGET_ENTRY(socket);
  DGRAMLINK_FAULT_TARGET_ENTRY(writev);
  DGRAMLINK_FAULT_TARGET_ENTRY(send);
  DGRAMLINK_FAULT_TARGET_ENTRY(getaddrinfo);
  DGRAMLINK_FAULT_TARGET_ENTRY(dup_from);
  DGRAMLINK_FAULT_TARGET_ENTRY(wait_writable);
  DGRAMLINK_FAULT_TARGET_ENTRY(pid);
  DGRAMLINK_FAULT_TARGET_ENTRY(recvfrom);
#undef DGRAMLINK_FAULT_TARGET_ENTRY
};

const Target& target() {
  static const Target t;
  return t;
}

// The shim, then the target loaded through the shim's dlopen.
class FaultShim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(s.arm, nullptr) << "the shim is not loaded: run with LD_PRELOAD=libdgramlink_fault_shim.so";
    ASSERT_NE(t.handle, nullptr) << dlerror();
    ASSERT_NE(t.recvfrom, nullptr);
    ASSERT_EQ(s.attached(), 1) << "the target is not patched: DGRAMLINK_FAULT_LIBRARY must name it";
  }
  void TearDown() override { s.disarm(); }

  const Shim& s = shim();
  const Target& t = target();
};

// True when the function's body is a tail call: its first instruction
// (after a branch-target marker, if any) jumps away, so the callee returns
// straight to the function's caller.
bool starts_with_tail_call(const void* function) {
  const auto* code = static_cast<const unsigned char*>(function);
  switch (linux_target().elf_machine) {
    case EM_X86_64:
      if (std::memcmp(code, "\xf3\x0f\x1e\xfa", 4) == 0) code += 4;    // endbr64
      return code[0] == 0xe9 || (code[0] == 0xff && code[1] == 0x25);  // jmp rel32, jmp *slot(%rip)
    case EM_AARCH64: {
      std::uint32_t insn;
      std::memcpy(&insn, code, sizeof insn);
      if (insn == 0xd503245f) std::memcpy(&insn, code + 4, sizeof insn);  // bti c
      return (insn & 0xfc000000u) == 0x14000000u;                         // b <plt entry>
    }
    default:
      return false;
  }
}

std::string drain(int fd) {
  std::string text;
  char buffer[64];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// The call forms this target's compiler emits, which the shim's slots must
// cover: the stand-in's close, malloc and free are tail calls through the
// PLT, and its -fno-plt recvfrom goes through a GLOB_DAT slot. Where the
// compiler emits neither form (ppc64le), target.cpp says why.
TEST_F(FaultShim, TheTargetsTailCallsAreJumps) {
  if (const char* why = linux_target().no_sibling_calls) GTEST_SKIP() << why;
  for (const void* f :
       {reinterpret_cast<const void*>(t.close), reinterpret_cast<const void*>(t.malloc),
        reinterpret_cast<const void*>(t.free)}) {
    EXPECT_TRUE(starts_with_tail_call(f)) << "the target's tail calls were compiled as plain calls";
  }
}

TEST_F(FaultShim, TheTargetsNoPltCallGoesThroughAGlobDatSlot) {
  if (const char* why = linux_target().no_glob_dat) GTEST_SKIP() << why;
  const std::vector<unsigned> types = relocation_types(DGRAMLINK_FAULT_TARGET, "recvfrom");
  EXPECT_EQ(types, std::vector<unsigned>{linux_target().glob_dat}) << "recvfrom's slots in " << DGRAMLINK_FAULT_TARGET;
}

// The stand-in's calls through the PLT (plain or tail) have the slots of
// this target's JUMP_SLOT relocation, the one the shim patches.
TEST_F(FaultShim, TheTargetsPlainCallsGoThroughJumpSlots) {
  for (const char* name : {"socket", "writev", "close"}) {
    EXPECT_EQ(relocation_types(DGRAMLINK_FAULT_TARGET, name), std::vector<unsigned>{linux_target().jump_slot})
        << name << "'s slots in " << DGRAMLINK_FAULT_TARGET;
  }
}

TEST_F(FaultShim, CountsAndFailsTheTargetsCallsOnly) {
  const dgramlink_fault faults[] = {
      {"socket", 1, DGRAMLINK_FAULT_ERRNO, EMFILE}, {"close", 2, DGRAMLINK_FAULT_ERRNO, EINTR},
      {"malloc", 1, DGRAMLINK_FAULT_ERRNO, ENOMEM}, {"recvfrom", 1, DGRAMLINK_FAULT_ERRNO, ECONNREFUSED},
      {"fcntl", 1, DGRAMLINK_FAULT_ERRNO, EMFILE},  {"poll", 1, DGRAMLINK_FAULT_ERRNO, EINTR},
  };
  ASSERT_EQ(s.arm(faults, 6), 0);

  // The program's own calls are neither counted nor failed.
  const int own = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(own, 0);
  void* mine = std::malloc(32);
  ASSERT_NE(mine, nullptr);
  std::free(mine);
  ASSERT_EQ(close(own), 0);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
  ASSERT_EQ(send(pair[0], "ping", 4, 0), 4);
  for (const char* name : {"socket", "malloc", "free", "close", "send"}) EXPECT_EQ(s.calls(name), 0) << name;

  // The target's: plain calls (socket, fcntl, poll), tail calls where the
  // compiler makes them (close, malloc, free) and a -fno-plt call (recvfrom).
  EXPECT_EQ(t.socket(), -EMFILE);
  const int first = t.socket();
  const int second = t.socket();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(t.close(first), 0);
  errno = 0;
  EXPECT_EQ(t.close(second), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(fcntl(second, F_GETFD), -1) << "the faulted close did not close the descriptor";
  EXPECT_EQ(errno, EBADF);

  errno = 0;
  EXPECT_EQ(t.malloc(16), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  void* theirs = t.malloc(16);
  EXPECT_NE(theirs, nullptr);
  t.free(theirs);

  char buffer[16];
  errno = 0;
  EXPECT_EQ(t.recvfrom(pair[1], buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_EQ(t.recvfrom(pair[1], buffer, sizeof buffer), 4) << "the faulted recvfrom took the datagram";

  // fcntl's variadic argument reaches the C library.
  errno = 0;
  EXPECT_EQ(t.dup_from(pair[0], 64), -1);
  EXPECT_EQ(errno, EMFILE);
  const int moved = t.dup_from(pair[0], 64);
  EXPECT_GE(moved, 64);
  close(moved);
  errno = 0;
  EXPECT_EQ(t.wait_writable(pair[0]), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(t.wait_writable(pair[0]), 1);

  EXPECT_EQ(s.calls("socket"), 3);
  EXPECT_EQ(s.calls("close"), 2);
  EXPECT_EQ(s.calls("malloc"), 2);
  EXPECT_EQ(s.calls("free"), 1);
  EXPECT_EQ(s.calls("recvfrom"), 2);
  EXPECT_EQ(s.calls("fcntl"), 2);
  EXPECT_EQ(s.calls("poll"), 2);
  EXPECT_EQ(s.fired(), 6);

  // Disarmed, a fault no longer fires; the calls are still counted.
  const dgramlink_fault later = {"socket", 1, DGRAMLINK_FAULT_ERRNO, EMFILE};
  ASSERT_EQ(s.arm(&later, 1), 0);
  s.disarm();
  const int third = t.socket();
  EXPECT_GE(third, 0);
  EXPECT_EQ(t.close(third), 0);
  EXPECT_EQ(s.calls("socket"), 1);
  EXPECT_EQ(s.fired(), 0);
  close(pair[0]);
  close(pair[1]);
}

TEST_F(FaultShim, ShortWritevAndSend) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_NONBLOCK), 0);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
  const dgramlink_fault faults[] = {
      {"writev", 1, DGRAMLINK_FAULT_SHORT, 7},
      {"writev", 2, DGRAMLINK_FAULT_ERRNO, EIO},
      {"send", 1, DGRAMLINK_FAULT_SHORT, 3},
  };
  ASSERT_EQ(s.arm(faults, 3), 0);

  EXPECT_EQ(t.writev(pipe_fds[1], "hello ", "world"), 7);
  EXPECT_EQ(drain(pipe_fds[0]), "hello w");
  errno = 0;
  EXPECT_EQ(t.writev(pipe_fds[1], "hello ", "world"), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(drain(pipe_fds[0]), "");
  EXPECT_EQ(t.writev(pipe_fds[1], "hello ", "world"), 11);
  EXPECT_EQ(drain(pipe_fds[0]), "hello world");

  // The whole datagram goes; the target is told 3 bytes did.
  EXPECT_EQ(t.send(pair[0], "datagram", 8), 3);
  char received[16] = {};
  EXPECT_EQ(recv(pair[1], received, sizeof received, MSG_DONTWAIT), 8);
  EXPECT_STREQ(received, "datagram");

  EXPECT_EQ(s.calls("writev"), 3);
  EXPECT_EQ(s.calls("strlen"), 6);
  EXPECT_EQ(s.calls("send"), 1);
  EXPECT_EQ(s.fired(), 3);
  for (int fd : {pipe_fds[0], pipe_fds[1], pair[0], pair[1]}) close(fd);
}

// Numeric hosts only: nothing here asks a name server.
TEST_F(FaultShim, AddressListsAndThePoisonList) {
  const dgramlink_fault faults[] = {
      {"getaddrinfo", 1, DGRAMLINK_FAULT_RESOLVER, EAI_AGAIN},
      {"getaddrinfo", 2, DGRAMLINK_FAULT_ERRNO, ENFILE},
  };
  ASSERT_EQ(s.arm(faults, 2), 0);
  addrinfo* const poison = reinterpret_cast<addrinfo*>(std::uintptr_t{1});

  addrinfo* list = nullptr;
  EXPECT_EQ(t.getaddrinfo("127.0.0.1", &list), EAI_AGAIN);
  EXPECT_EQ(list, poison);
  t.freeaddrinfo(list);  // a bad free, kept from the C library
  EXPECT_EQ(s.bad_frees(), 1);

  list = nullptr;
  errno = 0;
  EXPECT_EQ(t.getaddrinfo("127.0.0.1", &list), EAI_SYSTEM);
  EXPECT_EQ(errno, ENFILE);
  EXPECT_EQ(list, poison);

  list = nullptr;
  ASSERT_EQ(t.getaddrinfo("127.0.0.1", &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ai_family, AF_INET);
  EXPECT_EQ(s.live_address_lists(), 1);

  // The program's own list is none of the shim's business.
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* own = nullptr;
  ASSERT_EQ(getaddrinfo("127.0.0.1", nullptr, &hints, &own), 0);
  EXPECT_EQ(s.live_address_lists(), 1);
  freeaddrinfo(own);

  t.freeaddrinfo(list);
  EXPECT_EQ(s.live_address_lists(), 0);
  EXPECT_EQ(s.bad_frees(), 1);
  t.freeaddrinfo(list);  // given back twice: counted, and not passed on
  EXPECT_EQ(s.bad_frees(), 2);

  EXPECT_EQ(s.calls("getaddrinfo"), 3);
  EXPECT_EQ(s.calls("freeaddrinfo"), 3);
  EXPECT_EQ(s.fired(), 2);
}

TEST_F(FaultShim, TableArmingAndUnknownImports) {
  // The target imports getpid, which the table lacks; left alone, it works.
  EXPECT_STREQ(s.unknown_imports(), "getpid");
  EXPECT_EQ(t.pid(), getpid());
  EXPECT_EQ(s.calls("getpid"), -1);

  struct Expected {
    const char* name;
    int can_fail;
  };
  // Every function libdgramlink calls, with whether it can be made to fail.
  const Expected calls[] = {
      {"access", 1},   {"bind", 1},         {"clock_gettime", 1}, {"close", 1},  {"connect", 1},
      {"fcntl", 1},    {"getaddrinfo", 1},  {"malloc", 1},        {"poll", 1},   {"recvfrom", 1},
      {"send", 1},     {"socket", 1},       {"unlink", 1},        {"writev", 1}, {"__errno_location", 0},
      {"free", 0},     {"freeaddrinfo", 0}, {"gai_strerror", 0},  {"memchr", 0}, {"memcpy", 0},
      {"strerror", 0}, {"strlen", 0},
  };
  // The stack protector's imports, which cannot fail: its failure path and,
  // on aarch64, its canary word (data, counted by no call).
  const Expected protector[] = {{"__stack_chk_fail", 0}, {"__stack_chk_guard", 0}};
  const int size = s.table_size();
  std::vector<Expected> expected(std::begin(calls), std::end(calls));
  expected.insert(expected.end(), std::begin(protector), std::end(protector));
  for (const Expected& e : expected) {
    int found = -1;
    for (int i = 0; i < size; ++i) {
      if (std::strcmp(s.table_name(i), e.name) == 0) found = i;
    }
    ASSERT_GE(found, 0) << e.name << " is not in the table";
    EXPECT_EQ(s.table_can_fail(found), e.can_fail) << e.name;
  }
  EXPECT_EQ(s.table_name(size), nullptr);
  EXPECT_EQ(s.table_can_fail(-1), -1);

  // What arm refuses, and a refusal leaves what was armed before.
  const dgramlink_fault armed = {"socket", 1, DGRAMLINK_FAULT_ERRNO, EMFILE};
  ASSERT_EQ(s.arm(&armed, 1), 0);
  const dgramlink_fault refused[] = {
      {"getpid", 1, DGRAMLINK_FAULT_ERRNO, EIO}, {"close", 1, DGRAMLINK_FAULT_SHORT, 1},
      {"strlen", 1, DGRAMLINK_FAULT_ERRNO, EIO}, {"send", 1, DGRAMLINK_FAULT_RESOLVER, EAI_FAIL},
      {"close", 0, DGRAMLINK_FAULT_ERRNO, EIO},  {"close", 1, 3, EIO},
      {"close", 1, DGRAMLINK_FAULT_ERRNO, 0},    {"getaddrinfo", 1, DGRAMLINK_FAULT_RESOLVER, 0},
  };
  for (const dgramlink_fault& f : refused) EXPECT_EQ(s.arm(&f, 1), -1) << f.function << " kind " << f.kind;
  const dgramlink_fault twice[] = {
      {"close", 1, DGRAMLINK_FAULT_ERRNO, EIO}, {"close", 1, DGRAMLINK_FAULT_ERRNO, EBADF}};
  EXPECT_EQ(s.arm(twice, 2), -1);
  dgramlink_fault nine[9];
  for (int i = 0; i < 9; ++i) nine[i] = {"close", i + 1, DGRAMLINK_FAULT_ERRNO, EIO};
  EXPECT_EQ(s.arm(nine, 9), -1);
  EXPECT_EQ(s.arm(nine, 8), 0);
  ASSERT_EQ(s.arm(&armed, 1), 0);
  EXPECT_EQ(s.arm(&refused[0], 1), -1);
  EXPECT_EQ(t.socket(), -EMFILE);

  // Attaching by path finds the loaded target (already patched: nothing to
  // write); a path nothing was loaded from finds nothing.
  EXPECT_EQ(s.attach(DGRAMLINK_FAULT_TARGET), 0);
  EXPECT_EQ(s.attach("/nonexistent/libdgramlink_fault_target.so"), -1);
}

// The imports the hardening adds (cmake/Hardening.cmake) to the library as
// built, which the shim must know: the canary's failure path everywhere, and
// aarch64's canary word; the fortified memcpy in a build that optimises, as
// glibc fortifies nothing otherwise.
std::vector<std::string> hardening_imports() {
  std::vector<std::string> names = {"__stack_chk_fail"};
#if defined(__OPTIMIZE__)
  names.emplace_back("__memcpy_chk");
#endif
#if defined(__aarch64__)
  names.emplace_back("__stack_chk_guard");
#endif
  return names;
}

// The real library, loaded without a JVM: patched as it is loaded, and
// every function it imports is one the table knows, the hardening's among
// them.
TEST(FaultShimLibrary, PatchedOnLoadWithEveryImportInTheTable) {
  const Shim& s = shim();
  ASSERT_NE(s.arm, nullptr) << "the shim is not loaded: run with LD_PRELOAD=libdgramlink_fault_shim.so";
  EXPECT_EQ(s.attached(), 0);
  // DGRAMLINK_TEST_LIBRARY names another build of it, e.g. a release's
  // (and DGRAMLINK_FAULT_LIBRARY its path or file name, for the shim).
  const char* other = std::getenv("DGRAMLINK_TEST_LIBRARY");
  const char* path = other != nullptr && *other != '\0' ? other : DGRAMLINK_LIBRARY;
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_EQ(s.attached(), 1);
  EXPECT_STREQ(s.unknown_imports(), "")
      << "libdgramlink imports functions the shim's table lacks: add them to tests/fault/fault_shim.cpp";
  std::vector<std::string> imported;
  for (const auto& r : dgramlink::test::dynamic_relocations(path)) {
    if (r.undefined) imported.push_back(r.symbol);
  }
  for (const std::string& name : hardening_imports()) {
    EXPECT_NE(std::find(imported.begin(), imported.end(), name), imported.end())
        << path << " does not import " << name << ": built without the hardening of cmake/Hardening.cmake";
  }
  EXPECT_EQ(s.attach(path), 0);
  EXPECT_EQ(s.calls("close"), 0);
}

}  // namespace
