#include "fault/elf_relocations.h"

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace dgramlink::test {
namespace {

// A copy of the `T` at `offset`, when the file holds all of it.
template <class T>
bool read_at(const std::string& file, std::uint64_t offset, T& out) {
  if (offset > file.size() || sizeof(T) > file.size() - offset) return false;
  std::memcpy(&out, file.data() + offset, sizeof(T));
  return true;
}

bool inside(const std::string& file, const Elf64_Shdr& section) {
  return section.sh_offset <= file.size() && section.sh_size <= file.size() - section.sh_offset;
}

}  // namespace

std::vector<Relocation> dynamic_relocations(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Relocation> found;
  Elf64_Ehdr header;
  if (!read_at(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
    return found;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!read_at(file, header.e_shoff + i * sizeof(Elf64_Shdr), sections[i])) return found;
  }
  for (const Elf64_Shdr& rela : sections) {
    if (rela.sh_type != SHT_RELA || rela.sh_link >= sections.size()) continue;
    const Elf64_Shdr& symbols = sections[rela.sh_link];
    if (symbols.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[symbols.sh_link];
    if (!inside(file, rela) || !inside(file, symbols) || !inside(file, strings)) continue;
    for (std::uint64_t at = 0; at + sizeof(Elf64_Rela) <= rela.sh_size; at += sizeof(Elf64_Rela)) {
      Elf64_Rela r;
      read_at(file, rela.sh_offset + at, r);
      Relocation relocation{"", static_cast<unsigned>(ELF64_R_TYPE(r.r_info)), false};
      const std::uint64_t index = ELF64_R_SYM(r.r_info);
      Elf64_Sym symbol;
      if (index != 0 && index < symbols.sh_size / sizeof(Elf64_Sym) &&
          read_at(file, symbols.sh_offset + index * sizeof(Elf64_Sym), symbol) && symbol.st_name < strings.sh_size) {
        const char* name = file.data() + strings.sh_offset + symbol.st_name;
        relocation.symbol.assign(name, strnlen(name, strings.sh_size - symbol.st_name));
        relocation.undefined = symbol.st_shndx == SHN_UNDEF;
      }
      found.push_back(relocation);
    }
  }
  return found;
}

std::vector<unsigned> relocation_types(const std::string& path, const std::string& symbol) {
  std::vector<unsigned> types;
  for (const Relocation& r : dynamic_relocations(path)) {
    if (r.symbol == symbol) types.push_back(r.type);
  }
  return types;
}

}  // namespace dgramlink::test
