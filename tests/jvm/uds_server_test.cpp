// serverSocketUds and unlink through the JVM: the answer record on each
// path, the socket file, and the null and too-long arguments.
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/socket_path.h"
#include "jvm/jvm_harness.h"

namespace dgramlink::test {
namespace {

class Uds : public JvmTest {
 protected:
  // serverSocketUds, checked to write nothing; the descriptor is closed at
  // the end of the test.
  Answer serve(const std::string& directory, const std::string& file, jint unused = 0) {
    jobject record = nullptr;
    EXPECT_EQ(capture_stdout([&] { record = native::serverSocketUds(jstr(directory), jstr(file), unused); }), "");
    EXPECT_NE(record, nullptr);
    Answer answer = read_answer(record);
    if (answer.call_answer >= 0) opened_.push_back(answer.call_answer);
    return answer;
  }
  void TearDown() override {
    for (int fd : opened_) ::close(fd);
    JvmTest::TearDown();
  }
  // The bound socket is reachable at `path`: a datagram sent there arrives on `fd`.
  static void expect_reachable(int fd, const std::string& path) {
    UnixDatagram sender;
    ASSERT_EQ(sender.send_to(path, {1, 2, 3}), 3);
    std::uint8_t got[8];
    EXPECT_EQ(::recv(fd, got, sizeof got, MSG_DONTWAIT), 3);
  }
  TempDir dir_;
  std::vector<int> opened_;
};

TEST_F(Uds, BindsAtAFreshPathWithTheLibrarysValues) {
  const Answer answer = serve(dir_.path(), "agent.sock", INT_MIN);
  ASSERT_GE(answer.call_answer, 0);
  EXPECT_EQ(answer.error, 0);
  EXPECT_EQ(answer.message, "") << "never null, never the constructor's text";
  EXPECT_TRUE(socket_file_exists(dir_.file("agent.sock")));
  expect_reachable(answer.call_answer, dir_.file("agent.sock"));
}

TEST_F(Uds, RemovesWhateverStandsAtThePath) {
  { UnixDatagram stale(dir_.file("stale")); }  // closed; its file stays
  ASSERT_TRUE(socket_file_exists(dir_.file("stale")));
  std::ofstream(dir_.file("regular")) << "not a socket";

  for (const char* file : {"stale", "regular"}) {
    const Answer answer = serve(dir_.path(), file);
    ASSERT_GE(answer.call_answer, 0) << file;
    EXPECT_EQ(answer.error, 0) << file;
    EXPECT_EQ(answer.message, "") << file;
    expect_reachable(answer.call_answer, dir_.file(file));
  }
}

TEST_F(Uds, SecondSocketTakesThePathFromTheFirst) {
  const Answer first = serve(dir_.path(), "s");
  const Answer second = serve(dir_.path(), "s");
  ASSERT_GE(first.call_answer, 0);
  ASSERT_GE(second.call_answer, 0);
  EXPECT_NE(first.call_answer, second.call_answer);
  EXPECT_EQ(second.message, "");
  EXPECT_TRUE(descriptor_is_open(first.call_answer));
  expect_reachable(second.call_answer, dir_.file("s"));
  std::uint8_t got[8];
  EXPECT_EQ(::recv(first.call_answer, got, sizeof got, MSG_DONTWAIT), -1) << "the first is no longer reachable";
}

TEST_F(Uds, FailuresKeepTheFirstTextAndItsErrno) {
  ASSERT_EQ(mkdir(dir_.file("missing-parent").c_str(), 0700), 0);
  ASSERT_EQ(rmdir(dir_.file("missing-parent").c_str()), 0);
  struct Case {
    std::string directory, file, message;
    int error;
  } cases[] = {
      // "/" exists and cannot be unlinked; the bind then fails too, but the
      // first failure is what the record tells.
      {"", "", "Unable to unlink the existing UNIX domain socket file /", EISDIR},
      {dir_.file("missing-parent"), "s", "Failed to bind a UNIX domain socket file " + dir_.file("missing-parent") + "/s",
       ENOENT},
  };
  for (const auto& c : cases) {
    const Answer answer = serve(c.directory, c.file);
    EXPECT_GE(answer.call_answer, 0) << "the open, unbound socket is the caller's: " << c.message;
    EXPECT_EQ(answer.error, target_errno(c.error)) << c.message;
    EXPECT_EQ(answer.message, c.message);
  }
}

// serverSocketUds with every descriptor number below the process's limit in
// use, so that its socket() fails with EMFILE. It runs on a thread of its
// own, attached to the JVM, with a descriptor table of its own: the JVM's
// threads open and close files at any moment, and one of theirs closed
// between filling the numbers and the call would free a number below the
// limit in a shared table. A global reference to the record, or null.
jobject serve_with_no_descriptor_left(const std::string& directory, const std::string& file) {
  jobject record = nullptr;
  std::string failure;
  std::thread caller([&] {
    JNIEnv* thread_env = nullptr;
    if (vm()->AttachCurrentThread(reinterpret_cast<void**>(&thread_env), nullptr) != JNI_OK) {
      failure = "cannot attach";
      return;
    }
    rlimit saved{};
    if (::unshare(CLONE_FILES) != 0 || getrlimit(RLIMIT_NOFILE, &saved) != 0) {
      failure = std::string("unshare or getrlimit: ") + std::strerror(errno);
    } else {
      jstring jdirectory = thread_env->NewStringUTF(directory.c_str());
      jstring jfile = thread_env->NewStringUTF(file.c_str());
      jmethodID method = thread_env->GetMethodID(
          service_class(), "serverSocketUds",
          "(Ljava/lang/String;Ljava/lang/String;I)Lio/velmora/tolvik/agent/ulp/jni/SystemLibraryAnswer;");
      int lowest_free = 0;
      while (descriptor_is_open(lowest_free)) ++lowest_free;
      rlimit tight = saved;
      tight.rlim_cur = static_cast<rlim_t>(lowest_free);
      if (setrlimit(RLIMIT_NOFILE, &tight) != 0) {
        failure = std::string("setrlimit: ") + std::strerror(errno);
      } else {
        jobject local = thread_env->CallObjectMethod(service(), method, jdirectory, jfile, 0);
        setrlimit(RLIMIT_NOFILE, &saved);
        if (thread_env->ExceptionCheck()) {
          thread_env->ExceptionClear();
          failure = "exception";
        } else if (local != nullptr) {
          record = thread_env->NewGlobalRef(local);
        }
      }
    }
    vm()->DetachCurrentThread();
  });
  caller.join();
  EXPECT_EQ(failure, "");
  return record;
}

// With every descriptor number below the limit in use, socket() fails; a
// failed removal before it still wins.
TEST_F(Uds, SocketFailureAfterOrWithoutAFailedRemoval) {
  ASSERT_EQ(mkdir(dir_.file("d").c_str(), 0700), 0);
  struct Case {
    std::string file, message;
    int error;
  } cases[] = {
      {"s", "Failed to create a UNIX domain socket file " + dir_.file("s"), EMFILE},
      {"d", "Unable to unlink the existing UNIX domain socket file " + dir_.file("d"), EISDIR},
  };
  for (const auto& c : cases) {
    jobject record = serve_with_no_descriptor_left(dir_.path(), c.file);
    ASSERT_NE(record, nullptr);
    const Answer answer = read_answer(record);
    env()->DeleteGlobalRef(record);
    EXPECT_EQ(answer.call_answer, -1) << c.message;
    EXPECT_EQ(answer.error, target_errno(c.error)) << c.message;
    EXPECT_EQ(answer.message, c.message);
  }
}

TEST_F(Uds, NonAsciiPathBytesReachTheSystemUnchanged) {
  // é in the directory; U+1F600 in the file name arrives as the six bytes of
  // its surrogate pair, which is how the JVM's modified UTF-8 writes it.
  const std::string directory = dir_.file("\xc3\xa9t\xc3\xa9");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  const std::string file = "\xed\xa0\xbd\xed\xb8\x80.sock";
  const Answer answer = serve(directory, file);
  ASSERT_GE(answer.call_answer, 0);
  EXPECT_EQ(answer.message, "");
  EXPECT_TRUE(socket_file_exists(directory + "/" + file));

  const Answer failed = serve(directory + "/\xe2\x82\xac", "s");
  EXPECT_EQ(failed.message, "Failed to bind a UNIX domain socket file " + directory + "/\xe2\x82\xac/s");
}

TEST_F(Uds, PathTooLongForTheAddressTouchesNothing) {
  // A real file stands at the long path: it must not be removed as stale.
  const std::string directory = dir_.file(std::string(120, 'd'));
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  std::ofstream(directory + "/s") << "keep";
  const std::string path = directory + "/s";
  ASSERT_GT(path.size(), target_max_socket_path());

  const int before = open_socket_count();
  const Answer answer = serve(directory, "s");
  EXPECT_EQ(answer.call_answer, -1);
  EXPECT_EQ(answer.error, target_errno(ENAMETOOLONG));
  EXPECT_EQ(answer.message, "Failed to bind a UNIX domain socket file " + path);
  EXPECT_TRUE(regular_file_exists(path));
  EXPECT_EQ(open_socket_count(), before);

  // The longest path that fits still binds.
  const std::string fits(target_max_socket_path() - dir_.path().size() - 1, 'f');
  const Answer longest = serve(dir_.path(), fits);
  EXPECT_GE(longest.call_answer, 0);
  EXPECT_EQ(longest.message, "");
}

TEST_F(Uds, NullArgumentsAreRefused) {
  const int before = open_socket_count();
  for (auto [directory, file] : {std::pair{false, true}, {true, false}, {false, false}}) {
    jobject record = nullptr;
    EXPECT_EQ(capture_stdout([&] {
                record = native::serverSocketUds(directory ? jstr(dir_.path()) : nullptr, file ? jstr("s") : nullptr, 0);
              }),
              "");
    ASSERT_NE(record, nullptr);
    const Answer answer = read_answer(record);
    EXPECT_EQ(answer.call_answer, -1);
    EXPECT_EQ(answer.error, target_errno(EINVAL));
    EXPECT_EQ(answer.message, "Invalid argument: null directory or file name");
    EXPECT_EQ(native::unlink(directory ? jstr(dir_.path()) : nullptr, file ? jstr("s") : nullptr), -1);
  }
  EXPECT_EQ(open_socket_count(), before);
}

TEST_F(Uds, UnlinkRemovesWhatItCan) {
  std::ofstream(dir_.file("f")) << "x";
  ASSERT_EQ(mkdir(dir_.file("d").c_str(), 0700), 0);
  const Answer bound = serve(dir_.path(), "s");
  ASSERT_GE(bound.call_answer, 0);
  struct Case {
    const char* file;
    jint result;
    bool gone;
  } cases[] = {{"nothing", 0, true}, {"f", 0, true}, {"s", 0, true}, {"d", -1, false}};
  for (const auto& c : cases) {
    jint result = -2;
    EXPECT_EQ(capture_stdout([&] { result = native::unlink(jstr(dir_.path()), jstr(c.file)); }), "");
    EXPECT_EQ(result, c.result) << c.file;
    EXPECT_EQ(access(dir_.file(c.file).c_str(), F_OK) != 0, c.gone) << c.file;
  }
  EXPECT_TRUE(descriptor_is_open(bound.call_answer)) << "removing the file leaves the socket";
}

}  // namespace
}  // namespace dgramlink::test
