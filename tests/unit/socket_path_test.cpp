/*
 * Checks how a directory and a file name are joined into one socket path and how that path is
 * placed in a sockaddr_un. The parts are joined as given, with no normalizing, and the text is
 * kept whole even past the limit; kMaxSocketPathLength counts when fill() has to put it into
 * sun_path.
 */
#include "core/socket_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace dgramlink {
namespace {

TEST(SocketPath, JoinsWithOneSlashAndChangesNothing) {
  struct Case {
    const char* directory;
    const char* file;
    const char* path;
  } cases[] = {
      {"/run/agent", "ulp.sock", "/run/agent/ulp.sock"},
      {"", "ulp.sock", "/ulp.sock"},
      {"/run/agent/", "ulp.sock", "/run/agent//ulp.sock"},
      {"", "", "/"},
      {"rel/dir", "../x", "rel/dir/../x"},
      {"/tmp/\xc3\xa9t\xc3\xa9", "s\xe2\x82\xac", "/tmp/\xc3\xa9t\xc3\xa9/s\xe2\x82\xac"},
  };
  for (const auto& c : cases) EXPECT_EQ(SocketPath(c.directory, c.file).view(), c.path);
}

TEST(SocketPath, FillsTheWholeStructure) {
  sockaddr_un address;
  std::memset(&address, 0xAB, sizeof address);
  ASSERT_TRUE(SocketPath("/tmp", "s").fill(address));
  EXPECT_EQ(address.sun_family, AF_UNIX);
  EXPECT_STREQ(address.sun_path, "/tmp/s");
  const auto* bytes = reinterpret_cast<const unsigned char*>(address.sun_path);
  // "/tmp/s" has six characters, so index 6 is its terminator; from there to the end of the array
  // the 0xAB filler must have become zero.
  for (std::size_t i = 6; i < sizeof address.sun_path; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(SocketPath, LongestPathFitsOneMoreDoesNot) {
  sockaddr_un address;
  // The directory "d" and the slash take two characters, so the maximum less two gives a path
  // exactly at the limit.
  const SocketPath longest("d", std::string(kMaxSocketPathLength - 2, 'f'));
  ASSERT_EQ(longest.view().size(), kMaxSocketPathLength);
  EXPECT_TRUE(longest.fill(address));
  EXPECT_EQ(std::strlen(address.sun_path), kMaxSocketPathLength);

  std::memset(&address, 0xAB, sizeof address);
  const SocketPath too_long("d", std::string(kMaxSocketPathLength - 1, 'f'));
  EXPECT_FALSE(too_long.fits_sun_path());
  EXPECT_FALSE(too_long.fill(address));
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&address)[0], 0xAB) << "structure untouched";
  EXPECT_EQ(too_long.view().size(), kMaxSocketPathLength + 1) << "the whole path is kept";
}

TEST(SocketPath, VeryLongPathsAreKeptWhole) {
  const std::string dir(5000, 'd');
  const SocketPath path(dir, "f");
  EXPECT_TRUE(path.complete());
  EXPECT_EQ(path.view(), dir + "/f");
}

}  // namespace
}  // namespace dgramlink
