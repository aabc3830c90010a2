/*
 * Loads an arm64 macOS dylib into a Linux process by hand, doing the parts of dyld's work that
 * such a library needs. load_dylib reads the whole file into memory, read_commands turns its load
 * commands into an Image, and check_signature compares the file's pages with their signed hashes.
 * After that, memory is reserved, the segments are copied in, and Fixer patches their pointers by
 * running the rebase and bind opcodes, asking the caller's resolver for each import. read_exports
 * then collects the entry points, and the segments get their final protections. Errors travel as
 * strings, and an empty string means success.
 */
#include "macho_loader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "sha256.h"

namespace dgramlink::macos_host {
namespace {

// <mach-o/loader.h>, <mach-o/fixup-chains.h> and the code signing blobs'
// layouts, from Apple's open-source headers (xnu, dyld).
constexpr std::uint32_t kMagic64 = 0xfeedfacf;
constexpr std::uint32_t kCpuArm64 = 0x0100000c;
constexpr std::uint32_t kDylib = 6;
// Set on commands that dyld must understand to load the image. It is part of the stored command
// number, so the constants below include it and are compared with the whole field.
constexpr std::uint32_t kLcReqDyld = 0x80000000;
constexpr std::uint32_t kLcSegment64 = 0x19;
constexpr std::uint32_t kLcLoadDylib = 0x0c;
constexpr std::uint32_t kLcLoadWeakDylib = 0x18 | kLcReqDyld;
constexpr std::uint32_t kLcReexportDylib = 0x1f | kLcReqDyld;
constexpr std::uint32_t kLcCodeSignature = 0x1d;
// Both forms of this command have the same layout, so read_commands handles them in one case.
constexpr std::uint32_t kLcDyldInfo = 0x22;
constexpr std::uint32_t kLcDyldInfoOnly = 0x22 | kLcReqDyld;
constexpr std::uint32_t kLcBuildVersion = 0x32;
constexpr std::uint32_t kLcVersionMinMacosx = 0x24;
constexpr std::uint32_t kLcDyldExportsTrie = 0x33 | kLcReqDyld;
constexpr std::uint32_t kLcDyldChainedFixups = 0x34 | kLcReqDyld;
constexpr std::uint32_t kLcMain = 0x28 | kLcReqDyld;
constexpr std::uint32_t kThreadLocalVariables = 0x13;  // section type S_THREAD_LOCAL_VARIABLES
// A section's flags keep its type in the low byte and attributes above it, so the type is compared
// only after masking.
constexpr std::uint32_t kSectionTypeMask = 0xff;
constexpr std::uint32_t kModInitFuncPointers = 0x09;
constexpr std::uint32_t kInitOffsets = 0x16;
// A multiple of both 4 KiB and 16 KiB host pages, so with either size mprotect can treat each
// segment apart from its neighbours.
constexpr std::uint64_t kSegmentAlignment = 0x4000;  // 16 KiB, Apple silicon's page

// Signature blobs are big-endian, unlike the rest of the file, so their fields go through be32 and
// not le.
constexpr std::uint32_t kSuperBlobMagic = 0xfade0cc0;
constexpr std::uint32_t kCodeDirectoryMagic = 0xfade0c02;
constexpr std::uint32_t kCodeDirectorySlot = 0;
constexpr std::uint8_t kHashSha256 = 2;

// Unchecked access to the file's bytes: apart from has(), nothing here tests a range, so callers
// must do so first. It keeps a reference, so the vector must outlive it and must not be resized
// meanwhile.
class Reader {
 public:
  Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  // Written as a subtraction because at + size could wrap. The first test keeps the subtraction
  // from going below zero: in a 100-byte file, 8 bytes at 96 fail because only 4 are left.
  bool has(std::uint64_t at, std::uint64_t size) const { return at <= bytes_.size() && size <= bytes_.size() - at; }
  // Copies with memcpy because file offsets need not suit T's alignment. The bytes are taken in
  // host order, which is right on a little-endian host.
  template <typename T>
  T le(std::uint64_t at) const {
    T value{};
    std::memcpy(&value, bytes_.data() + at, sizeof value);
    return value;
  }
  std::uint32_t be32(std::uint64_t at) const {
    const std::uint8_t* p = bytes_.data() + at;
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  }
  const std::uint8_t* at(std::uint64_t offset) const { return bytes_.data() + offset; }
  std::size_t size() const { return bytes_.size(); }

 private:
  const std::vector<std::uint8_t>& bytes_;
};

// vmaddr is used as an offset from the image's base, while fileoff counts from the start of the
// file. filesize may be smaller than vmsize, and the rest of the segment is then zero.
struct Segment {
  std::string name;
  std::uint64_t vmaddr, vmsize, fileoff, filesize;
  std::uint32_t initprot;
};

// What read_commands gathers for the later steps. The offsets are file offsets, and a table of
// size 0 is absent. The opcode and export ranges stay unchecked until load_dylib tests them.
struct Image {
  std::vector<Segment> segments;
  std::vector<std::string> dylibs;  // ordinal 1 is dylibs[0]
  std::uint32_t rebase_off = 0, rebase_size = 0, bind_off = 0, bind_size = 0;
  std::uint32_t weak_off = 0, weak_size = 0, lazy_off = 0, lazy_size = 0, export_off = 0, export_size = 0;
  std::uint32_t sig_off = 0, sig_size = 0;
  bool has_dyld_info = false;
};

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// The version is packed as 16 bits of major, 8 of minor and 8 of patch, and a zero patch is left
// out: 0x000b0000 gives "11.0" and 0x000d0201 gives "13.2.1".
std::string version_text(std::uint32_t v) {
  std::string text = std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xff);
  if ((v & 0xff) != 0) text += "." + std::to_string(v & 0xff);
  return text;
}

// Load commands: what the host can load, or why not.
std::string read_commands(const Reader& r, Image& image, std::string& minos) {
  if (!r.has(0, 32)) return "shorter than a Mach-O header";
  if (r.le<std::uint32_t>(0) != kMagic64) return "not a 64-bit Mach-O file (magic " + hex(r.le<std::uint32_t>(0)) + ")";
  if (r.le<std::uint32_t>(4) != kCpuArm64)
    return "not an arm64 Mach-O file (cputype " + hex(r.le<std::uint32_t>(4)) + ")";
  if (r.le<std::uint32_t>(12) != kDylib)
    return "not a dylib (MH_DYLIB); filetype " + std::to_string(r.le<std::uint32_t>(12));
  const std::uint32_t ncmds = r.le<std::uint32_t>(16);
  const std::uint32_t sizeofcmds = r.le<std::uint32_t>(20);
  if (!r.has(32, sizeofcmds)) return "load commands run past the end of the file";
  std::uint64_t at = 32;
  const std::uint64_t end = 32 + std::uint64_t{sizeofcmds};
  for (std::uint32_t i = 0; i < ncmds; ++i) {
    if (at + 8 > end) return "load command " + std::to_string(i) + " runs past the load commands";
    const std::uint32_t cmd = r.le<std::uint32_t>(at);
    const std::uint32_t size = r.le<std::uint32_t>(at + 4);
    // A size of 0 would leave `at` on the same command, and one past the end would let the cases
    // below read beyond the commands. `at` is 64-bit, so the sum cannot wrap.
    if (size < 8 || at + size > end) return "load command " + std::to_string(i) + " has a bad size";
    switch (cmd) {
      case kLcSegment64: {
        if (size < 72) return "short LC_SEGMENT_64";
        Segment s;
        // A name that fills all 16 bytes has no terminating NUL, hence strnlen.
        s.name.assign(
            reinterpret_cast<const char*>(r.at(at + 8)), strnlen(reinterpret_cast<const char*>(r.at(at + 8)), 16));
        s.vmaddr = r.le<std::uint64_t>(at + 24);
        s.vmsize = r.le<std::uint64_t>(at + 32);
        s.fileoff = r.le<std::uint64_t>(at + 40);
        s.filesize = r.le<std::uint64_t>(at + 48);
        s.initprot = r.le<std::uint32_t>(at + 60);
        const std::uint32_t nsects = r.le<std::uint32_t>(at + 64);
        // 72 bytes of fixed fields, then 80 for each section, so two sections need 232. The sum is
        // done in 64 bits so that a huge nsects cannot wrap past the test.
        if (72 + std::uint64_t{nsects} * 80 > size) return "segment " + s.name + ": sections run past its command";
        // mprotect needs a page-aligned start, and load_dylib passes it the segment's own address.
        if (s.vmaddr % kSegmentAlignment != 0 || s.fileoff % kSegmentAlignment != 0)
          return "segment " + s.name + " is not 16 KiB aligned";
        // These two limits are what the later memcpy relies on: it reads filesize bytes from the
        // file and writes them into vmsize bytes of memory.
        if (s.filesize > s.vmsize || !r.has(s.fileoff, s.filesize))
          return "segment " + s.name + " lies outside the file";
        // Sections are read only to refuse kinds that need run-time support; none of them is kept
        // in the Image.
        for (std::uint32_t k = 0; k < nsects; ++k) {
          const std::uint64_t sect = at + 72 + 80 * std::uint64_t{k};
          const std::uint32_t type = r.le<std::uint32_t>(sect + 64) & kSectionTypeMask;
          const std::string name(
              reinterpret_cast<const char*>(r.at(sect)), strnlen(reinterpret_cast<const char*>(r.at(sect)), 16));
          if (type == kModInitFuncPointers || type == kInitOffsets)
            return "section " + name + " holds initialisers, which this host does not run";
          if (type == kThreadLocalVariables)
            return "section " + name + " holds thread-local variables, which this host cannot serve";
        }
        image.segments.push_back(s);  // the rebase and bind opcodes number segments in this order
        break;
      }
      case kLcLoadDylib:
      case kLcLoadWeakDylib:
      case kLcReexportDylib: {
        const std::uint32_t name_at = r.le<std::uint32_t>(at + 8);
        // The name's offset counts from the start of the command. This test also keeps size -
        // name_at from wrapping in the strnlen below, which stops at the command's end if there is
        // no NUL.
        if (name_at >= size) return "LC_LOAD_DYLIB with its name outside the command";
        image.dylibs.emplace_back(
            reinterpret_cast<const char*>(r.at(at + name_at)),
            strnlen(reinterpret_cast<const char*>(r.at(at + name_at)), size - name_at));
        break;
      }
      case kLcDyldInfo:
      case kLcDyldInfoOnly:
        if (size < 48) return "short LC_DYLD_INFO_ONLY";
        image.has_dyld_info = true;
        image.rebase_off = r.le<std::uint32_t>(at + 8);
        image.rebase_size = r.le<std::uint32_t>(at + 12);
        image.bind_off = r.le<std::uint32_t>(at + 16);
        image.bind_size = r.le<std::uint32_t>(at + 20);
        image.weak_off = r.le<std::uint32_t>(at + 24);
        image.weak_size = r.le<std::uint32_t>(at + 28);
        image.lazy_off = r.le<std::uint32_t>(at + 32);
        image.lazy_size = r.le<std::uint32_t>(at + 36);
        image.export_off = r.le<std::uint32_t>(at + 40);
        image.export_size = r.le<std::uint32_t>(at + 44);
        break;
      case kLcDyldChainedFixups:
        return "the dylib uses chained fixups (LC_DYLD_CHAINED_FIXUPS), which this host does not apply; "
               "link it with the classic rebase and bind opcodes (LC_DYLD_INFO_ONLY)";
      case kLcDyldExportsTrie:
        return "the dylib keeps its exports in LC_DYLD_EXPORTS_TRIE, which comes with chained fixups; "
               "this host reads the trie of LC_DYLD_INFO_ONLY";
      case kLcMain:
        return "LC_MAIN in a dylib";
      case kLcCodeSignature:
        image.sig_off = r.le<std::uint32_t>(at + 8);
        image.sig_size = r.le<std::uint32_t>(at + 12);
        break;
      // This command has a platform field at offset 8, so the minimum version sits at 12; the
      // older command below has it at 8. With neither present, minos keeps the value it came in
      // with.
      case kLcBuildVersion:
        minos = version_text(r.le<std::uint32_t>(at + 12));
        break;
      case kLcVersionMinMacosx:
        minos = version_text(r.le<std::uint32_t>(at + 8));
        break;
      default:
        break;
    }
    at += size;
  }
  if (image.segments.empty() || image.segments.front().name != "__TEXT" || image.segments.front().fileoff != 0)
    return "no __TEXT segment at the start of the file";
  // A flag is needed because the command may be present with all its tables empty, which is a
  // valid image.
  if (!image.has_dyld_info) return "no LC_DYLD_INFO_ONLY: nothing says how to rebase and bind";
  return "";
}

// Checks each page up to the code limit against the CodeDirectory's
// SHA-256 hashes, as the kernel does when it pages code in.
std::string check_signature(const Reader& r, const Image& image) {
  if (image.sig_size == 0) return "the dylib is not signed (no LC_CODE_SIGNATURE); arm64 macOS runs no unsigned code";
  // 12 bytes hold the SuperBlob's magic, length and count, the fields read before the index.
  if (!r.has(image.sig_off, image.sig_size) || image.sig_size < 12) return "the code signature lies outside the file";
  const std::uint64_t sb = image.sig_off;
  if (r.be32(sb) != kSuperBlobMagic) return "the code signature is not a SuperBlob";
  const std::uint32_t count = r.be32(sb + 8);
  if (12 + std::uint64_t{count} * 8 > image.sig_size) return "the SuperBlob's index runs past its end";
  std::uint64_t cd = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each 8-byte index entry is a slot type and an offset counted from the SuperBlob, not from
    // the file. cd stays 0 when no entry matches, which cannot be mistaken for a real position
    // because the Mach-O header is there.
    if (r.be32(sb + 12 + 8 * i) == kCodeDirectorySlot) cd = sb + r.be32(sb + 16 + 8 * i);
  }
  // 44 bytes cover the fixed fields read below, the last of them at offset 39.
  if (cd == 0 || !r.has(cd, 44)) return "the code signature has no CodeDirectory";
  if (r.be32(cd) != kCodeDirectoryMagic) return "the CodeDirectory's magic is wrong";
  const std::uint32_t length = r.be32(cd + 4);
  if (!r.has(cd, length) || cd + length > sb + image.sig_size) return "the CodeDirectory runs past the signature";
  const std::uint32_t hash_offset = r.be32(cd + 16);
  const std::uint32_t code_slots = r.be32(cd + 28);
  const std::uint64_t code_limit = r.be32(cd + 32);
  const std::uint8_t hash_size = *r.at(cd + 36);
  const std::uint8_t hash_type = *r.at(cd + 37);
  const std::uint8_t page_shift = *r.at(cd + 39);
  if (hash_type != kHashSha256 || hash_size != 32)
    return "the CodeDirectory's hashes are not SHA-256 (type " + std::to_string(hash_type) + ")";
  // The shift is the page size's base-2 logarithm: 12 means 4096 bytes and 14 means 16384. The
  // limit also keeps the shift on the next line well defined.
  if (page_shift == 0 || page_shift > 16) return "the CodeDirectory's page size is not one pages are hashed by";
  const std::uint64_t page = std::uint64_t{1} << page_shift;
  // The hashes must reach at least to where the signature begins, or bytes before it could change
  // unnoticed.
  if (code_limit < image.sig_off)
    return "the signature leaves bytes before it unhashed (code limit " + hex(code_limit) + ")";
  if (code_limit > r.size()) return "the code limit lies past the end of the file";
  // Rounds up so that a partial last page counts. With 4096-byte pages and a limit of 10000,
  // (10000 + 4095) / 4096 gives 3 slots, the last covering 1808 bytes.
  if (code_slots != (code_limit + page - 1) / page)
    return "the CodeDirectory's page count does not match its code limit";
  if (std::uint64_t{hash_offset} + std::uint64_t{code_slots} * 32 > length)
    return "the page hashes run past the CodeDirectory";
  for (std::uint32_t i = 0; i < code_slots; ++i) {
    const std::uint64_t from = std::uint64_t{i} * page;
    // The last page is hashed only up to the code limit, without padding.
    const std::uint64_t to = std::min(from + page, code_limit);
    const auto hash = sha256(r.at(from), to - from);
    if (std::memcmp(hash.data(), r.at(cd + hash_offset + 32 * std::uint64_t{i}), 32) != 0)
      return "page " + std::to_string(i) + " (file offset " + hex(from) +
             ") does not match its hash in the code signature";
  }
  return "";
}

// Reads an unsigned LEB128 number, seven bits a byte with the lowest first, and moves p past it:
// 0x80 0x02 gives 256. When the input ends early it sets `bad` and returns 0. `bad` is never
// cleared here, so a caller can test it once after several reads.
std::uint64_t uleb(const std::uint8_t*& p, const std::uint8_t* end, bool& bad) {
  std::uint64_t value = 0;
  int shift = 0;
  while (p < end) {
    const std::uint8_t byte = *p++;
    // Shifting by 64 or more is undefined, so bits beyond the result are dropped while their bytes
    // are still consumed.
    if (shift < 64) value |= std::uint64_t{byte & 0x7fu} << shift;
    shift += 7;
    if ((byte & 0x80) == 0) return value;
  }
  bad = true;
  return 0;
}

std::int64_t sleb(const std::uint8_t*& p, const std::uint8_t* end, bool& bad) {
  std::int64_t value = 0;
  int shift = 0;
  std::uint8_t byte = 0;
  do {
    if (p == end) {
      bad = true;
      return 0;
    }
    byte = *p++;
    if (shift < 64) value |= static_cast<std::int64_t>(std::uint64_t{byte & 0x7fu} << shift);
    shift += 7;
  } while (byte & 0x80);
  // Bit 0x40 of the last byte is the sign, and it is copied into all higher bits: the single byte
  // 0x78 gives 120 | -128, which is -8.
  if (shift < 64 && (byte & 0x40)) value |= -(std::int64_t{1} << shift);
  return value;
}

// Runs the opcode tables against the copied image, whose segments must still be writable. It holds
// references to the reader, image and resolver, so it must not outlive them. Imports are noted
// during bind(), so unserved() and imports() mean something only after the tables have run.
class Fixer {
 public:
  Fixer(const Reader& r, const Image& image, std::uint8_t* base, const ImportResolver& resolve)
      : r_(r), image_(image), base_(base), resolve_(resolve) {}

  // The pointer slot at segment `seg` + `offset`, or nullptr outside it.
  std::uint64_t* slot(std::uint64_t seg, std::uint64_t offset) {
    if (seg >= image_.segments.size()) return nullptr;
    const Segment& s = image_.segments[seg];
    // Checking offset first keeps the subtraction from wrapping. In a segment of 0x4000 bytes the
    // last slot accepted is 0x3ff8, since a slot is 8 bytes and must be aligned to be accessed as
    // one integer.
    if (offset > s.vmsize || s.vmsize - offset < 8 || offset % 8 != 0) return nullptr;
    return reinterpret_cast<std::uint64_t*>(base_ + s.vmaddr + offset);
  }

  // The table is a small program that moves a position, seg and offset, and patches slots there. A
  // slot already holds an address counted from an image base of zero, so adding the real base
  // corrects it: 0x4010 becomes 0x7f0000004010 for a base of 0x7f0000000000.
  std::string rebase() {
    const std::uint8_t* p = r_.at(image_.rebase_off);
    const std::uint8_t* end = p + image_.rebase_size;
    std::uint64_t seg = 0, offset = 0;
    bool bad = false;
    auto apply = [&](std::uint64_t times, std::uint64_t skip) -> std::string {
      for (std::uint64_t i = 0; i < times; ++i) {
        std::uint64_t* where = slot(seg, offset);
        if (where == nullptr) return "a rebase outside its segment at " + hex(offset);
        *where += reinterpret_cast<std::uint64_t>(base_);
        // The position moves past the slot even after the last one, so a following opcode carries
        // on from there.
        offset += 8 + skip;
      }
      return "";
    };
    while (p < end && !bad) {
      const std::uint8_t byte = *p++;
      // The high four bits choose the operation and the low four carry a small operand.
      const std::uint8_t imm = byte & 0x0f;
      std::string error;
      switch (byte & 0xf0) {
        case 0x00:
          return "";  // REBASE_OPCODE_DONE
        case 0x10:
          if (imm != 1) return "a rebase of type " + std::to_string(imm) + ", not a pointer";
          break;
        case 0x20:
          seg = imm;
          offset = uleb(p, end, bad);
          break;
        case 0x30:
          // Unsigned addition wraps, so a very large number here moves the position backwards.
          offset += uleb(p, end, bad);
          break;
        case 0x40:
          offset += std::uint64_t{imm} * 8;
          break;
        case 0x50:
          error = apply(imm, 0);
          break;
        case 0x60:
          error = apply(uleb(p, end, bad), 0);
          break;
        case 0x70:
          error = apply(1, uleb(p, end, bad));
          break;
        case 0x80: {
          // The count comes before the skip in the stream. It is read in its own statement because
          // C++ does not fix the order in which function arguments are evaluated.
          const std::uint64_t n = uleb(p, end, bad);
          error = apply(n, uleb(p, end, bad));
          break;
        }
        default:
          return "an unknown rebase opcode " + hex(byte);
      }
      if (!error.empty()) return error;
    }
    return bad ? "the rebase opcodes end inside a number" : "";
  }

  // The bind opcodes of one table; `lazy` tables hold one bind per entry,
  // each ended by BIND_OPCODE_DONE.
  std::string bind(std::uint32_t from, std::uint32_t size, bool lazy, bool weak) {
    const std::uint8_t* p = r_.at(from);
    const std::uint8_t* end = p + size;
    // These values persist from one opcode to the next, so a run of binds states only what
    // changes.
    std::uint64_t seg = 0, offset = 0;
    std::int64_t addend = 0;
    std::int64_t ordinal = 0;
    std::string symbol;
    bool bad = false;
    auto apply = [&](std::uint64_t times, std::uint64_t skip) -> std::string {
      for (std::uint64_t i = 0; i < times; ++i) {
        std::uint64_t* where = slot(seg, offset);
        if (where == nullptr) return "a bind of " + symbol + " outside its segment";
        // Weak binds are optional: a symbol the resolver does not know leaves the slot as it is,
        // and is neither recorded as an import nor reported. For the other tables both the library
        // and the symbol matter.
        if (!weak) {
          if (ordinal != 1 && ordinal != -2) {  // the one dylib, or a flat lookup
            return "a bind of " + symbol + " to library ordinal " + std::to_string(ordinal) + ", not libSystem";
          }
          void* target = resolve_(symbol);
          // Carries on after a missing symbol so that load_dylib can name them all in one message.
          // The slot holds no usable address until then, but the load fails before the image is
          // handed out.
          if (target == nullptr) unserved_.push_back(symbol);
          imports_.insert(symbol);
          *where = reinterpret_cast<std::uint64_t>(target) + static_cast<std::uint64_t>(addend);
        } else if (void* target = resolve_(symbol)) {
          *where = reinterpret_cast<std::uint64_t>(target) + static_cast<std::uint64_t>(addend);
        }
        offset += 8 + skip;
      }
      return "";
    };
    while (p < end && !bad) {
      const std::uint8_t byte = *p++;
      const std::uint8_t imm = byte & 0x0f;
      std::string error;
      switch (byte & 0xf0) {
        case 0x00:
          // In a lazy table this byte only separates entries, so the loop goes on to the table's
          // end, and zero padding there does no harm.
          if (!lazy) return "";
          break;  // BIND_OPCODE_DONE
        case 0x10:
          ordinal = imm;
          break;
        case 0x20:
          ordinal = static_cast<std::int64_t>(uleb(p, end, bad));
          break;
        case 0x30:
          // Special ordinals are small negative numbers kept in four bits. Setting the upper four
          // bits restores the sign: 0xe becomes 0xfe, which is -2, the flat lookup.
          ordinal = imm == 0 ? 0 : static_cast<std::int8_t>(0xf0 | imm);
          break;
        case 0x40: {
          // The name lies in the opcode stream itself. memchr is limited to the table, so a
          // missing NUL is an error and not a read beyond it.
          const std::uint8_t* name_end =
              static_cast<const std::uint8_t*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
          if (name_end == nullptr) return "a bind's symbol name runs past its table";
          symbol.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(name_end - p));
          p = name_end + 1;
          break;
        }
        case 0x50:
          if (imm != 1) return "a bind of type " + std::to_string(imm) + ", not a pointer";
          break;
        case 0x60:
          addend = sleb(p, end, bad);
          break;
        case 0x70:
          seg = imm;
          offset = uleb(p, end, bad);
          break;
        case 0x80:
          offset += uleb(p, end, bad);
          break;
        case 0x90:
          error = apply(1, 0);
          break;
        case 0xa0:
          error = apply(1, uleb(p, end, bad));
          break;
        case 0xb0:
          // The skip is counted in pointers and comes on top of the slot just bound: an operand of
          // 2 moves the position on by 24 bytes.
          error = apply(1, std::uint64_t{imm} * 8);
          break;
        case 0xc0: {
          const std::uint64_t n = uleb(p, end, bad);
          error = apply(n, uleb(p, end, bad));
          break;
        }
        default:
          return "an unknown bind opcode " + hex(byte);
      }
      if (!error.empty()) return error;
    }
    return bad ? "the bind opcodes end inside a number" : "";
  }

  const std::vector<std::string>& unserved() const { return unserved_; }
  const std::set<std::string>& imports() const { return imports_; }

 private:
  const Reader& r_;
  const Image& image_;
  std::uint8_t* base_;
  const ImportResolver& resolve_;
  std::vector<std::string> unserved_;
  std::set<std::string> imports_;
};

// Walks the export trie from its root, collecting every terminal.
std::string read_exports(const Reader& r, const Image& image, std::uint8_t* base, std::map<std::string, void*>& out) {
  if (image.export_size == 0) return "the dylib exports nothing";
  const std::uint8_t* trie = r.at(image.export_off);
  const std::uint8_t* end = trie + image.export_size;
  struct Visit {
    std::uint64_t node;
    std::string prefix;
  };
  // Uses its own stack instead of recursion, so a deep trie cannot exhaust the call stack. The
  // order of visits does not matter because the results go into a map.
  std::vector<Visit> todo{{0, ""}};
  std::size_t visited = 0;
  while (!todo.empty()) {
    Visit v = todo.back();
    todo.pop_back();
    // A node takes at least two bytes, its terminal size and its child count, so a proper trie has
    // fewer nodes than bytes. Going over that number means that nodes are shared or form a loop,
    // which would otherwise never end.
    if (v.node >= image.export_size || ++visited > image.export_size) return "the export trie is malformed";
    bool bad = false;
    const std::uint8_t* p = trie + v.node;
    const std::uint64_t terminal = uleb(p, end, bad);
    // The terminal size tells where the children start, whatever the export data holds. It is 0
    // for a node that is only a prefix of longer names.
    const std::uint8_t* children = p + terminal;
    if (terminal != 0) {
      const std::uint64_t flags = uleb(p, end, bad);
      // The low two bits give the kind, 0 being regular; 0x08 marks a re-export and 0x10 a
      // resolver. The weak-definition bit, 0x04, is let through.
      if ((flags & 0x3) != 0 || (flags & 0x18) != 0)  // regular, not re-exported or a resolver
        return "export " + v.prefix + " is not a plain function (flags " + hex(flags) + ")";
      const std::uint64_t address = uleb(p, end, bad);
      if (address >= image.segments.back().vmaddr + image.segments.back().vmsize)
        return "export " + v.prefix + " lies outside the image";
      out[v.prefix] = base + address;
    }
    // Even a leaf has a child count byte, so a node that ends exactly at the table's end is
    // malformed too.
    if (children >= end || bad) return "the export trie is malformed";
    p = children;
    const std::uint8_t count = *p++;
    for (std::uint8_t i = 0; i < count; ++i) {
      const std::uint8_t* label_end =
          static_cast<const std::uint8_t*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
      if (label_end == nullptr) return "the export trie is malformed";
      std::string label(reinterpret_cast<const char*>(p), static_cast<std::size_t>(label_end - p));
      p = label_end + 1;
      // A child's position counts from the start of the trie, not from this node. Names grow along
      // the path: prefix "_s" with edges "end" and "top" leads to "_send" and "_stop".
      const std::uint64_t child = uleb(p, end, bad);
      if (bad) return "the export trie is malformed";
      todo.push_back({child, v.prefix + label});
    }
  }
  return "";
}

// Translates Mach's protection bits into mmap's one by one: 5, read and execute, gives PROT_READ |
// PROT_EXEC.
int protection(std::uint32_t vm_prot) {
  return ((vm_prot & 1) ? PROT_READ : 0) | ((vm_prot & 2) ? PROT_WRITE : 0) | ((vm_prot & 4) ? PROT_EXEC : 0);
}

}  // namespace

// The file is checked before any memory is reserved for the image. On success the mapping stays in
// place, described by out.base and out.size. On failure out.minos may already be set, but the
// other results are untouched.
std::string load_dylib(const std::string& path, const ImportResolver& resolve, LoadedDylib& out) {
  std::vector<std::uint8_t> bytes;
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return "cannot stat " + path;
    }
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // read may return less than was asked for, so it is repeated. A return of 0 means the file
    // became shorter after fstat, and counts as a failure.
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        ::close(fd);
        return "cannot read " + path;
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  const Reader r(bytes);
  Image image;
  if (std::string error = read_commands(r, image, out.minos); !error.empty()) return error;
  // With libSystem as the only library admitted, bind() can hand every symbol to one resolver.
  for (const auto& dylib : image.dylibs) {
    if (dylib != "/usr/lib/libSystem.B.dylib")
      return "the dylib links " + dylib + ", and this host serves libSystem only";
  }
  // The hashes describe the file as stored, so they are compared with `bytes` and not with the
  // mapped copy, which the rebases and binds change.
  if (std::string error = check_signature(r, image); !error.empty()) return error;
  // Fixer and read_exports take pointers straight from these offsets, so the ranges must be known
  // to lie in the file first. An absent table, with offset and size 0, passes.
  for (auto [off, size, what] :
       {std::tuple{image.rebase_off, image.rebase_size, "rebase"}, std::tuple{image.bind_off, image.bind_size, "bind"},
        std::tuple{image.weak_off, image.weak_size, "weak bind"},
        std::tuple{image.lazy_off, image.lazy_size, "lazy bind"},
        std::tuple{image.export_off, image.export_size, "export"}}) {
    if (!r.has(off, size)) return std::string("the ") + what + " information lies outside the file";
  }

  // One reservation for the whole image, 16 KiB aligned, then each segment
  // writable while it is filled and fixed up.
  std::uint64_t span = 0;
  // Takes the highest end of any segment, so the result does not depend on their order.
  for (const auto& s : image.segments) span = std::max(span, s.vmaddr + s.vmsize);
  span = (span + kSegmentAlignment - 1) / kSegmentAlignment * kSegmentAlignment;
  // mmap aligns only to the host's page, so 16 KiB extra leaves room to move up to an aligned
  // base. If raw is 0x7f0000001000, base becomes 0x7f0000004000, and the 0x3000 bytes before it
  // and 0x1000 after the span are given back. PROT_NONE keeps gaps between segments inaccessible.
  void* reserved = ::mmap(nullptr, span + kSegmentAlignment, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (reserved == MAP_FAILED) return "cannot reserve " + std::to_string(span) + " bytes";
  auto* raw = static_cast<std::uint8_t*>(reserved);
  auto* base = reinterpret_cast<std::uint8_t*>(
      (reinterpret_cast<std::uintptr_t>(raw) + kSegmentAlignment - 1) & ~(kSegmentAlignment - 1));
  if (base > raw) ::munmap(raw, static_cast<std::size_t>(base - raw));
  ::munmap(base + span, static_cast<std::size_t>((raw + span + kSegmentAlignment) - (base + span)));
  // From here on, an error must return through this so that the reservation is released.
  auto fail = [&](const std::string& why) {
    ::munmap(base, span);
    return why;
  };
  for (const auto& s : image.segments) {
    if (s.vmsize == 0) continue;
    // Fresh anonymous memory is zero, so whatever lies beyond filesize needs no clearing.
    if (::mprotect(base + s.vmaddr, s.vmsize, PROT_READ | PROT_WRITE) != 0) return fail("cannot map segment " + s.name);
    std::memcpy(base + s.vmaddr, r.at(s.fileoff), s.filesize);
  }

  Fixer fixer(r, image, base, resolve);
  // Rebasing must come before binding. A lazy pointer can appear in both tables, and a later
  // rebase would add the base to an address already bound.
  if (std::string e = fixer.rebase(); !e.empty()) return fail(e);
  if (std::string e = fixer.bind(image.bind_off, image.bind_size, false, false); !e.empty()) return fail(e);
  // Lazy binds are resolved now like the others, so no import waits for its first call.
  if (std::string e = fixer.bind(image.lazy_off, image.lazy_size, true, false); !e.empty()) return fail(e);
  // Runs last so that a weak symbol the resolver knows replaces what an earlier table put in the
  // slot.
  if (std::string e = fixer.bind(image.weak_off, image.weak_size, false, true); !e.empty()) return fail(e);
  // Tested after all the tables, so the message covers the lazy imports as well.
  if (!fixer.unserved().empty()) {
    std::string names;
    for (const auto& name : fixer.unserved()) names += (names.empty() ? "" : ", ") + name;
    return fail("the dylib imports what this host cannot serve: " + names);
  }
  std::map<std::string, void*> exports;
  if (std::string e = read_exports(r, image, base, exports); !e.empty()) return fail(e);

  // Final protections wait until here because the fixups write to the segments. After this, a
  // segment is writable only if its initprot says so.
  for (const auto& s : image.segments) {
    if (s.vmsize == 0) continue;
    if (::mprotect(base + s.vmaddr, s.vmsize, protection(s.initprot)) != 0)
      return fail("cannot protect segment " + s.name);
    // The code was written as data, and arm64 does not keep its instruction cache in step with
    // such writes, so stale instructions could run without this.
    if (s.initprot & 4)
      __builtin___clear_cache(
          reinterpret_cast<char*>(base + s.vmaddr), reinterpret_cast<char*>(base + s.vmaddr + s.vmsize));
  }
  out.base = base;
  out.size = span;
  out.exports = std::move(exports);
  // The names come from a set, so they are sorted and without duplicates.
  out.imports.assign(fixer.imports().begin(), fixer.imports().end());
  return "";
}

}  // namespace dgramlink::macos_host
