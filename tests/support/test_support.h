// Test helpers shared by the unit and the JVM tests: temporary directories,
// real datagram sockets, and the process's open descriptors.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dgramlink::test {

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// An AF_UNIX datagram socket, closed on destruction.
class UnixDatagram {
 public:
  UnixDatagram();  // unbound
  explicit UnixDatagram(const std::string& bind_path);
  ~UnixDatagram();
  UnixDatagram(const UnixDatagram&) = delete;
  UnixDatagram& operator=(const UnixDatagram&) = delete;
  int fd() const { return fd_; }
  // Sends one datagram to the socket bound at `path`; the result of sendto.
  long send_to(const std::string& path, const std::vector<std::uint8_t>& bytes) const;
  // Waits up to `timeout_ms` for one datagram; nullopt-like empty + false on timeout.
  bool receive(std::vector<std::uint8_t>& bytes, int timeout_ms = 2000) const;

 private:
  int fd_;
};

// A connected pair of datagram sockets (socketpair): no file, no path limit.
struct DatagramPair {
  DatagramPair();
  ~DatagramPair();
  int a = -1;
  int b = -1;
};

// Runs `call` with descriptor 1 sent to a file, and returns what was written
// there, byte for byte.
std::string capture_stdout(const std::function<void()>& call);

bool regular_file_exists(const std::string& path);
bool socket_file_exists(const std::string& path);
int open_descriptor_count();
// The process's open socket descriptors. Inside a JVM, count these rather
// than all descriptors: the JVM's own threads open and close files (cgroup
// and /proc files, while compiling) at any moment, but never sockets.
int open_socket_count();
bool descriptor_is_open(int fd);

}  // namespace dgramlink::test
