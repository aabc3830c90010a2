#include "core/uds_server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/test_support.h"

// GCC says it builds with the address sanitizer by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define DGRAMLINK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DGRAMLINK_TEST_ASAN 1
#endif
#endif

namespace dgramlink {
namespace {

using test::TempDir;

class UdsServer : public ::testing::Test {
 protected:
  UdsServerOutcome open(const std::string& directory, const std::string& file) {
    UdsServerOutcome outcome = open_uds_server(SocketPath(directory, file));
    if (outcome.descriptor >= 0) opened_.push_back(outcome.descriptor);
    return outcome;
  }
  void TearDown() override {
    for (int fd : opened_) ::close(fd);
  }
  TempDir dir_;
  std::vector<int> opened_;
};

TEST_F(UdsServer, BindsAtAFreshPath) {
  const auto outcome = open(dir_.path(), "s");
  EXPECT_GE(outcome.descriptor, 0);
  EXPECT_EQ(outcome.failure, UdsServerFailure::none);
  EXPECT_EQ(outcome.error, 0);
  EXPECT_TRUE(test::socket_file_exists(dir_.file("s")));
}

TEST_F(UdsServer, ReplacesAStaleSocketOrRegularFile) {
  ASSERT_GE(open(dir_.path(), "s").descriptor, 0);
  const auto again = open(dir_.path(), "s");
  EXPECT_EQ(again.failure, UdsServerFailure::none);

  std::ofstream(dir_.file("regular")) << "x";
  const auto over_file = open(dir_.path(), "regular");
  EXPECT_EQ(over_file.failure, UdsServerFailure::none);
  EXPECT_TRUE(test::socket_file_exists(dir_.file("regular")));
}

TEST_F(UdsServer, DirectoryAtThePathKeepsTheUnlinkFailure) {
  ASSERT_EQ(mkdir(dir_.file("d").c_str(), 0700), 0);
  const auto outcome = open(dir_.path(), "d");
  EXPECT_GE(outcome.descriptor, 0) << "open, unbound socket";
  EXPECT_EQ(outcome.failure, UdsServerFailure::unlink);
  EXPECT_EQ(outcome.error, EISDIR);
}

TEST_F(UdsServer, MissingDirectoryIsABindFailure) {
  const auto outcome = open(dir_.file("missing"), "s");
  EXPECT_GE(outcome.descriptor, 0);
  EXPECT_EQ(outcome.failure, UdsServerFailure::bind);
  EXPECT_EQ(outcome.error, ENOENT);
}

TEST_F(UdsServer, TooLongPathTouchesNothing) {
  const std::string file(kMaxSocketPathLength, 'f');
  const auto outcome = open(dir_.path(), file);
  EXPECT_EQ(outcome.descriptor, -1);
  EXPECT_EQ(outcome.failure, UdsServerFailure::bind);
  EXPECT_EQ(outcome.error, ENAMETOOLONG);
}

TEST(UdsServerMessage, EachFailuresTextIsFollowedByTheSocketPath) {
  const SocketPath path("/run/d\xc3\xa9", "s");
  const struct Case {
    UdsServerFailure failure;
    const char* message;
  } cases[] = {
      {UdsServerFailure::none, ""},
      {UdsServerFailure::unlink, "Unable to unlink the existing UNIX domain socket file /run/d\xc3\xa9/s"},
      {UdsServerFailure::create, "Failed to create a UNIX domain socket file /run/d\xc3\xa9/s"},
      {UdsServerFailure::bind, "Failed to bind a UNIX domain socket file /run/d\xc3\xa9/s"},
  };
  for (const Case& c : cases) {
    UdsServerOutcome outcome;
    outcome.failure = c.failure;
    outcome.error = EACCES;  // the errno goes to its own field, not into the text
    TextBuffer message;
    EXPECT_TRUE(compose_uds_server_message(outcome, path, message));
    EXPECT_EQ(message.view(), c.message);
  }
}

// A call whose answer cannot reach the caller leaves no file it bound, while
// what it did not bind stays.
TEST_F(UdsServer, RemoveBoundFileTakesOnlyWhatTheCallBound) {
  const SocketPath fresh(dir_.path(), "s");
  const auto bound = open_uds_server(fresh);
  ASSERT_TRUE(bound.bound);
  remove_bound_socket_file(bound, fresh);
  EXPECT_FALSE(test::socket_file_exists(dir_.file("s")));
  ::close(bound.descriptor);

  ASSERT_EQ(mkdir(dir_.file("d").c_str(), 0700), 0);
  const SocketPath directory(dir_.path(), "d");
  const auto unbound = open_uds_server(directory);
  ASSERT_GE(unbound.descriptor, 0);
  EXPECT_FALSE(unbound.bound);
  remove_bound_socket_file(unbound, directory);
  ::close(unbound.descriptor);
  struct stat st {};
  EXPECT_EQ(stat(dir_.file("d").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(RemoveSocketFile, NothingRemovableAndUnremovable) {
  TempDir dir;
  EXPECT_EQ(remove_socket_file(SocketPath(dir.path(), "none")), 0);
  std::ofstream(dir.file("f")) << "x";
  EXPECT_EQ(remove_socket_file(SocketPath(dir.path(), "f")), 0);
  EXPECT_FALSE(test::regular_file_exists(dir.file("f")));
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0700), 0);
  EXPECT_EQ(remove_socket_file(SocketPath(dir.path(), "d")), -1);
}

// Only "nothing there" (ENOENT, ENOTDIR) is a removal that needs doing; a
// path that cannot be looked at may still hold the file.
TEST(RemoveSocketFile, APathThatCannotBeLookedAtIsAFailure) {
  TempDir dir;
  std::ofstream(dir.file("f")) << "x";
  EXPECT_EQ(remove_socket_file(SocketPath(dir.file("f"), "s")), 0);  // ENOTDIR
  ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
  EXPECT_EQ(remove_socket_file(SocketPath(dir.file("loop"), "s")), -1);                       // ELOOP
  EXPECT_EQ(remove_socket_file(SocketPath(dir.path(), std::string(NAME_MAX + 1, 'n'))), -1);  // ENAMETOOLONG
}

// A path whose text could not be composed for want of memory was never
// looked at: its removal cannot be reported as done. Not under ASan, whose
// allocator does not give null under an address-space limit, and not
// registered under an emulator, where the limit binds the emulator
// (tests/CMakeLists.txt).
#if !defined(DGRAMLINK_TEST_ASAN)
TEST(RemoveSocketFile, PathThatCouldNotBeComposedIsAFailure) {
  const std::string directory(64 << 20, 'd');
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for 16 MB more than the child maps now: the path's 64 MB cannot be had.
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(3);
    std::fclose(statm);
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (16 << 20);
    const rlimit tight{limit, limit};
    if (setrlimit(RLIMIT_AS, &tight) != 0) _exit(3);
    const SocketPath path(directory, "f");
    if (path.complete()) _exit(3);
    _exit(remove_socket_file(path) == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "the memory shortage could not be provoked";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "reported as removed";
}
#endif

}  // namespace
}  // namespace dgramlink
