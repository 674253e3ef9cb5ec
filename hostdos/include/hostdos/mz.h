// The MZ executable's header and relocations as they lie in the file: one
// home for dosrun's loader and EXEC (4Bh).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostdos/words.h"

namespace hostdos {

// The header at the start of an MZ file, as it lies there: words are
// little-endian byte pairs; segments count from the image's start.
struct MzHeader {
  uint8_t magic[2];              // "MZ"
  uint8_t last_page_bytes[2];    // bytes used in the last 512-byte page, 0: all
  uint8_t pages[2];              // 512-byte pages of the file, header included
  uint8_t relocation_count[2];
  uint8_t header_paragraphs[2];
  uint8_t min_extra[2];          // paragraphs the program needs past its image
  uint8_t max_extra[2];          // paragraphs it would take
  uint8_t ss[2];
  uint8_t sp[2];
  uint8_t checksum[2];
  uint8_t ip[2];
  uint8_t cs[2];
  uint8_t relocation_table[2];   // the file offset of the relocations
  uint8_t overlay[2];
};
static_assert(offsetof(MzHeader, last_page_bytes) == 0x02);
static_assert(offsetof(MzHeader, pages) == 0x04);
static_assert(offsetof(MzHeader, relocation_count) == 0x06);
static_assert(offsetof(MzHeader, header_paragraphs) == 0x08);
static_assert(offsetof(MzHeader, min_extra) == 0x0A);
static_assert(offsetof(MzHeader, max_extra) == 0x0C);
static_assert(offsetof(MzHeader, ss) == 0x0E);
static_assert(offsetof(MzHeader, sp) == 0x10);
static_assert(offsetof(MzHeader, ip) == 0x14);
static_assert(offsetof(MzHeader, cs) == 0x16);
static_assert(offsetof(MzHeader, relocation_table) == 0x18);
static_assert(sizeof(MzHeader) == 0x1C);

// A relocation: the far address, in the image, of a word that gets the
// load segment added.
struct MzRelocation {
  uint8_t off[2];
  uint8_t seg[2];
};
static_assert(offsetof(MzRelocation, seg) == 2);
static_assert(sizeof(MzRelocation) == 4);

// Where an MZ file's load module lies, as its header tells it.
struct MzLayout {
  uint32_t pages, last_page_bytes;  // as the header gives them
  uint32_t header;                  // the header's bytes: the module starts here
  uint32_t declared;                // the file's bytes the header declares
  uint32_t image;                   // the load module: declared - header
};

// What makes a header one DOS refuses to load (error 0Bh), the first found.
enum class MzFault {
  kNone,
  kPages,             // no page, or more than 511 bytes in the last
  kHeaderSize,        // the header shorter than itself or past the declared end
  kTruncated,         // the file shorter than the header declares
  kRelocationTable,   // the relocations reach past the header
};

// The layout of the MZ file of file_size bytes whose header is h; the one
// check for dosrun's loader and EXEC alike.
inline MzFault CheckMz(const MzHeader& h, uint64_t file_size, MzLayout* out) {
  out->pages = LoadWord(h.pages);
  out->last_page_bytes = LoadWord(h.last_page_bytes);
  out->header = LoadWord(h.header_paragraphs) * 16u;
  if (out->pages == 0 || out->last_page_bytes >= 512) return MzFault::kPages;
  out->declared =
      out->pages * 512 - (out->last_page_bytes ? 512 - out->last_page_bytes : 0);
  if (out->header < sizeof h || out->header > out->declared) return MzFault::kHeaderSize;
  if (out->declared > file_size) return MzFault::kTruncated;
  const uint32_t relocations =
      LoadWord(h.relocation_table) + sizeof(MzRelocation) * uint32_t(LoadWord(h.relocation_count));
  if (relocations > out->header) return MzFault::kRelocationTable;
  out->image = out->declared - out->header;
  return MzFault::kNone;
}

constexpr size_t kMaxComImage = 0x10000 - 0x100 - 2;  // a COM file's largest image

}  // namespace hostdos
