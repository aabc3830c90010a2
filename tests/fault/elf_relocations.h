// The dynamic relocations of a 64-bit ELF file (.rela.dyn and .rela.plt),
// read by its section headers: the call forms of the fault shim's stand-in
// and of the library, for the tests that check the shim sees every call.
#pragma once

#include <string>
#include <vector>

namespace dgramlink::test {

struct Relocation {
  std::string symbol;  // "" for none (a relative relocation)
  unsigned type;       // ELF64_R_TYPE, the processor's own numbering
  bool undefined;      // the symbol is another object's (an import)
};

// Every relocation of every SHT_RELA section; empty when the file cannot be
// read or is no 64-bit ELF file. A section or entry that lies outside the
// file is left out.
std::vector<Relocation> dynamic_relocations(const std::string& path);

// The types of the relocations against `symbol`, in the file's order.
std::vector<unsigned> relocation_types(const std::string& path, const std::string& symbol);

}  // namespace dgramlink::test
