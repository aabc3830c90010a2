// Loads a macOS arm64 dylib into this (Linux aarch64) process, as far as a
// library that imports only what the host translates needs: checks the
// Mach-O header, maps each segment with its protections, checks every page
// against the code signature, applies the rebases and binds (lazy ones at
// load, so dyld_stub_binder never runs) and reads the export trie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace dgramlink::macos_host {

struct LoadedDylib {
  std::uint8_t* base = nullptr;  // where vmaddr 0 landed
  std::size_t size = 0;
  std::string minos;                     // LC_BUILD_VERSION's minimum macOS, "11.0"
  std::map<std::string, void*> exports;  // by their Mach-O names (leading '_')
  std::vector<std::string> imports;      // what its (non-weak) binds name, sorted
};

// The address that serves an imported symbol (its Mach-O name), or nullptr
// when the host has no translation for it.
using ImportResolver = std::function<void*(const std::string& name)>;

// Fills `out` and returns "" on success; otherwise the reason, and nothing
// stays mapped.
std::string load_dylib(const std::string& path, const ImportResolver& resolve, LoadedDylib& out);

}  // namespace dgramlink::macos_host
