/*
 * Gives tests temporary directories, Unix and UDP sockets, stdout capture and checks on files and
 * descriptors. Constructors abort the process when their setup fails, while sends, receives and
 * checks report through their results; destructors close or delete what the object holds. Several
 * helpers build on others: receiving and UDP sending wait through wait_readable, and TakenPort
 * reads back its port with bound_address and port_of.
 */
#include "support/test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace dgramlink::test {

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so this must be a writable array and is copied
  // only afterwards.
  char pattern[] = "/tmp/dgl-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overloads keep filesystem failures from throwing out of the destructor.
  std::error_code ignored;
  // Restore write access to any directory a test locked, then remove.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // This runs before the increment descends into the directory, so a locked one can be opened by
    // then.
    if (it->is_directory(ignored)) chmod(it->path().c_str(), 0700);
  }
  chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ignored);
}

namespace {
sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying stops one byte short of the zeroed array, so the path stays terminated; a longer one
  // is cut to fit.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}
}  // namespace

UnixDatagram::UnixDatagram() : fd_(::socket(AF_UNIX, SOCK_DGRAM, 0)) {
  if (fd_ < 0) std::abort();
}

// Binding creates the socket file, so a path that already exists aborts. The destructor closes the
// descriptor but leaves the file in place.
UnixDatagram::UnixDatagram(const std::string& bind_path) : UnixDatagram() {
  sockaddr_un address = address_of(bind_path);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
}

UnixDatagram::~UnixDatagram() { ::close(fd_); }

long UnixDatagram::send_to(const std::string& path, const std::vector<std::uint8_t>& bytes) const {
  sockaddr_un address = address_of(path);
  return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

// A timeout leaves `bytes` untouched. An empty datagram counts as received and yields an empty
// vector.
bool UnixDatagram::receive(std::vector<std::uint8_t>& bytes, int timeout_ms) const {
  if (!wait_readable(fd_, timeout_ms)) return false;
  bytes.resize(70000);
  ssize_t n = ::recv(fd_, bytes.data(), bytes.size(), 0);
  if (n < 0) return false;
  bytes.resize(static_cast<std::size_t>(n));
  return true;
}

DatagramPair::DatagramPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, fds) != 0) std::abort();
  a = fds[0];
  b = fds[1];
}

DatagramPair::~DatagramPair() {
  ::close(a);
  ::close(b);
}

namespace {
// The port stays zero, so the kernel picks a free one and parallel runs don't collide.
int loopback_udp_socket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  return fd;
}
}  // namespace

UdpLoopback::UdpLoopback() : receiver(loopback_udp_socket()), sender(::socket(AF_INET, SOCK_DGRAM, 0)) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // The receiver's port is known only after its bind, so it is read back here. Connecting the
  // sender to it lets send() work without an address.
  if (::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(sender, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    std::abort();
  }
}

UdpLoopback::~UdpLoopback() {
  ::close(receiver);
  ::close(sender);
}

// Waiting for the receiver means that a true result leaves a datagram ready to read.
bool UdpLoopback::send(const std::vector<std::uint8_t>& bytes) const {
  return ::send(sender, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
         wait_readable(receiver);
}

// Returns the addresses in the resolver's order, or none on failure, with the result stored in
// `code` unless that is null. With a null host, AI_PASSIVE yields wildcard addresses to bind.
std::vector<sockaddr_storage> resolve_udp(const char* host, const char* port, int* code) {
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  std::vector<sockaddr_storage> entries;
  const int result = ::getaddrinfo(host, port, &hints, &list);
  if (code != nullptr) *code = result;
  if (result != 0) return entries;
  for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    sockaddr_storage address{};
    // Each address is copied because freeaddrinfo releases the list before the return.
    std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
    entries.push_back(address);
  }
  ::freeaddrinfo(list);
  return entries;
}

sockaddr_storage bound_address(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return address;
}

// Any family other than AF_INET is read as IPv6.
std::uint16_t port_of(const sockaddr_storage& address) {
  return ntohs(address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                                            : reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

// Holds one port on all the given addresses. The first binds to port 0 and gets, say, 40001; that
// number is then requested for each later address, and a refusal aborts.
TakenPort::TakenPort(std::vector<sockaddr_storage> addresses) {
  std::uint16_t number = 0;
  for (auto& address : addresses) {
    const bool v4 = address.ss_family == AF_INET;
    if (v4) {
      reinterpret_cast<sockaddr_in&>(address).sin_port = htons(number);
    } else {
      reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(number);
    }
    const int fd = ::socket(address.ss_family, SOCK_DGRAM, 0);
    const socklen_t length = v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) std::abort();
    fds.push_back(fd);
    number = port_of(bound_address(fd));
  }
  port = std::to_string(number);
}

TakenPort::~TakenPort() {
  for (int fd : fds) ::close(fd);
}

// Timeouts and poll errors both give false. A hangup or socket error also wakes poll, so true
// doesn't prove that data is waiting.
bool wait_readable(int fd, int timeout_ms) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, timeout_ms) == 1;
}

bool nothing_waiting(int fd) {
  char byte;
  // Peeking leaves a waiting datagram in the queue. An empty datagram returns 0, not an error, so
  // it counts as waiting.
  return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
}

// Redirects descriptor 1 itself, so output that bypasses stdio is captured too. Flushing
// beforehand keeps earlier text out of the capture; flushing afterwards brings buffered text into
// it.
std::string capture_stdout(const std::function<void()>& call) {
  std::fflush(stdout);
  char path[] = "/tmp/dgl-stdout-XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) std::abort();
  ::unlink(path);
  const int saved = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
  call();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string captured;
  char buffer[4096];
  // The duplicated descriptor shares its file offset with `file`, so the writes left it at the end
  // and reading must rewind first.
  lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) captured.append(buffer, static_cast<std::size_t>(n));
  ::close(file);
  return captured;
}

std::string errno_line(int error) {
  return "errno: " + std::to_string(target_errno(error)) + " " + target_strerror(error) + "\n";
}

bool regular_file_exists(const std::string& path) {
  // lstat doesn't follow links, so a symbolic link to a regular file gives false.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool socket_file_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

int open_descriptor_count() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    // Skips "." and "..". With descriptors 0 to 2 open, the stream adds a fourth entry, and the
    // result is 3.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory stream's own descriptor
}

int open_socket_count() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink adds no terminator, so the zeroed buffer's last byte is held back. The directory
    // stream's own link names no socket, so nothing is subtracted here.
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0) ++count;
  }
  closedir(dir);
  return count;
}

// Only EBADF proves the descriptor closed; any other failure still counts as open.
bool descriptor_is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace dgramlink::test
