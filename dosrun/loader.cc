// Loading a program: its MZ or COM image, then its PSP, environment and memory arena.
#include "loader.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "hostdos/arena.h"
#include "hostdos/mz.h"
#include "hostdos/psp.h"
#include "hostdos/words.h"
#include "layout.h"
#include "lowmem.h"

namespace dosrun {

namespace {

using hostdos::LoadWord;
using hostdos::CheckMz;
using hostdos::MzFault;
using hostdos::MzHeader;
using hostdos::MzLayout;
using hostdos::MzRelocation;
using hostdos::Psp;
using hostdos::StoreWord;


std::string Hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  return buf;
}

// Adds the load segment to each word that the nrel relocations at reloc_at
// name in the image at load; false (and why) for one outside the image.
bool Relocate(const std::vector<uint8_t>& file, unsigned reloc_at, unsigned nrel,
              uint16_t load_seg, uint8_t* load, size_t image, std::string* error) {
  for (unsigned i = 0; i < nrel; ++i) {
    MzRelocation rel;
    std::memcpy(&rel, file.data() + reloc_at + sizeof rel * i, sizeof rel);
    const uint16_t off = LoadWord(rel.off), seg = LoadWord(rel.seg);
    size_t at = size_t(seg) * 16 + off;
    if (at + 2 > image) {
      *error = "relocation " + std::to_string(i) + " at " + Hex4(seg) + ":" + Hex4(off) +
               " outside the image of " + std::to_string(image) + " bytes";
      return false;
    }
    StoreWord(load + at, uint16_t(LoadWord(load + at) + load_seg));
  }
  return true;
}

// The loader's line for a header CheckMz refuses, with the numbers that show why.
std::string MzFaultText(MzFault fault, const MzLayout& l, size_t file_size) {
  switch (fault) {
    case MzFault::kPages:
      return "inconsistent MZ header: " + std::to_string(l.pages) + " pages, " +
             std::to_string(l.last_page_bytes) + " bytes in the last";
    case MzFault::kHeaderSize:
      return "inconsistent MZ header: header of " + std::to_string(l.header) +
             " bytes in an image of " + std::to_string(l.declared);
    case MzFault::kTruncated:
      return "truncated MZ image: header declares " + std::to_string(l.declared) +
             " bytes, file has " + std::to_string(file_size);
    case MzFault::kRelocationTable:
      return "inconsistent MZ header: relocation table outside the header";
    case MzFault::kNone:
      break;
  }
  return "MZ header refused for no reason given";  // not reached: kNone is no fault
}

LoadStatus LoadMz(const std::vector<uint8_t>& file, Machine& machine, ProgramStart* entry,
                  std::string* error) {
  MzHeader h;
  if (file.size() < sizeof h) {
    *error = "truncated MZ header (" + std::to_string(file.size()) + " bytes)";
    return LoadStatus::kBad;
  }
  std::memcpy(&h, file.data(), sizeof h);
  const unsigned nrel = LoadWord(h.relocation_count), min_extra = LoadWord(h.min_extra),
                 max_extra = LoadWord(h.max_extra), reloc_at = LoadWord(h.relocation_table);
  MzLayout layout;
  const MzFault fault = CheckMz(h, file.size(), &layout);
  if (fault != MzFault::kNone) {
    *error = MzFaultText(fault, layout, file.size());
    return LoadStatus::kBad;
  }
  const size_t hdr = layout.header, image = layout.image;
  size_t paragraphs = (image + 15) / 16;
  const uint16_t load_seg = entry->place.load, psp = entry->place.psp;
  if (load_seg + paragraphs + min_extra > kMemTop) {
    *error = "program too large: image of " + std::to_string(image) + " bytes and " +
             std::to_string(min_extra) + " paragraphs minimum allocation exceed conventional memory";
    return LoadStatus::kBad;
  }
  uint8_t* load = machine.memory() + uint32_t(load_seg) * 16;
  if (image) std::memcpy(load, file.data() + hdr, image);
  if (!Relocate(file, reloc_at, nrel, load_seg, load, image, error)) return LoadStatus::kBad;
  entry->cs = uint16_t(LoadWord(h.cs) + load_seg);
  entry->ip = LoadWord(h.ip);
  entry->ss = uint16_t(LoadWord(h.ss) + load_seg);
  entry->sp = LoadWord(h.sp);
  // As DOS gives it: the image and its maximum allocation where they fit,
  // all of conventional memory at most; never less than the minimum, which
  // fits (checked above) even where a header asks for less at most.
  const size_t extra = max_extra > min_extra ? max_extra : min_extra;
  const size_t wanted = (load_seg - psp) + paragraphs + extra;
  entry->paragraphs = uint16_t(wanted < size_t(kMemTop - psp) ? wanted : kMemTop - psp);
  return LoadStatus::kOk;
}

LoadStatus LoadCom(const std::vector<uint8_t>& file, Machine& machine, ProgramStart* entry,
                   std::string* error) {
  if (file.size() > hostdos::kMaxComImage) {
    *error = "COM image of " + std::to_string(file.size()) + " bytes exceeds " +
             std::to_string(hostdos::kMaxComImage);
    return LoadStatus::kBad;
  }
  const uint16_t psp = entry->place.psp;
  if (!file.empty())  // an empty vector's data() may be null
    std::memcpy(machine.memory() + uint32_t(psp) * 16 + 0x100, file.data(), file.size());
  machine.SetWord(psp, 0xFFFE, 0);  // a RET reaches the INT 20h at PSP:0
  *entry = {psp, 0x100, psp, 0xFFFE, uint16_t(kMemTop - psp), entry->place};
  return LoadStatus::kOk;
}

// The environment's block, the program's, and the free rest (if any), all
// owned by the program but the rest.
void BuildArena(Machine& machine, const ProgramPlace& place, uint16_t env_paragraphs,
                uint16_t paragraphs) {
  struct Whole : hostdos::Memory {
    Machine& m;
    explicit Whole(Machine& machine) : m(machine) {}
    uint8_t* At(uint16_t seg, uint16_t off, size_t len) override {
      size_t at = size_t(seg) * 16 + off;
      return at + len <= kRamEnd ? m.memory() + at : nullptr;
    }
  } memory(machine);
  const uint16_t psp = place.psp, end = uint16_t(psp + paragraphs);
  hostdos::ArenaBlock blocks[3] = {
      {place.arena, psp, env_paragraphs, nullptr},
      {uint16_t(psp - 1), psp, paragraphs, nullptr},
      {end, hostdos::kMcbFree, uint16_t(kMemTop - end - 1), nullptr},
  };
  // A block that ends a paragraph short of the top leaves no room for a
  // header: it takes that paragraph too.
  if (kMemTop - end == 1) ++blocks[1].size;
  hostdos::LayArena(memory, blocks, kMemTop - end > 1 ? 3 : 2);
}

void PutFar(uint8_t* p, uint16_t seg, uint16_t off) {
  StoreWord(p, off);
  StoreWord(p + 2, seg);
}

// Before the engine starts: written straight into memory, nothing to tell.
void BuildPsp(Machine& machine, const ProgramPlace& place, const std::string& tail,
              uint16_t paragraphs) {
  const uint16_t psp_seg = place.psp;
  Psp psp{};
  psp.int20[0] = 0xCD, psp.int20[1] = 0x20;
  StoreWord(psp.memory_top, uint16_t(psp_seg + paragraphs));
  uint8_t* const at_start[] = {psp.int22, psp.int23, psp.int24};
  for (int i = 0; i < 3; ++i) {
    FarPtr v = Vector(machine, uint8_t(0x22 + i));
    PutFar(at_start[i], v.seg, v.off);
  }
  StoreWord(psp.parent, psp_seg);  // itself, like COMMAND.COM
  // Handles 0-2 the console (system file 1), 3 AUX (0), 4 PRN (2); the rest free.
  const uint8_t handles[sizeof psp.handles] = {1, 1, 1, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF};
  std::memcpy(psp.handles, handles, sizeof handles);
  StoreWord(psp.environment, place.environment);
  StoreWord(psp.handle_count, sizeof psp.handles);
  PutFar(psp.handle_table, psp_seg, offsetof(Psp, handles));
  psp.dos_version[0] = 5;  // 5.0
  psp.dos_call[0] = 0xCD, psp.dos_call[1] = 0x21, psp.dos_call[2] = 0xCB;
  std::memset(psp.fcb1 + 1, ' ', 11);
  std::memset(psp.fcb2 + 1, ' ', 11);
  psp.tail_length = uint8_t(tail.size());
  std::memcpy(psp.tail, tail.data(), tail.size());
  psp.tail[tail.size()] = '\r';
  std::memcpy(machine.memory() + uint32_t(psp_seg) * 16, &psp, sizeof psp);
}

}  // namespace

namespace {

// An argument as DOS's C libraries read it back from the tail: one with a
// blank or a tab in it between double quotes, a quote in it as \" and the
// backslashes just before a quote (or before the closing one) doubled, so
// that they stay backslashes; an empty one as "" (else it would vanish, and
// those after it move up a place); any other argument as it is.
std::string Quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      out += c;
      continue;
    }
    if (c == '"') out.append(backslashes + 1, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes, '\\');
  return out + "\"";
}

}  // namespace

bool CommandTail(const std::vector<std::string>& args, std::string* tail) {
  tail->clear();
  for (const std::string& a : args) *tail += " " + Quoted(a);
  return tail->size() <= 126;
}

LoadStatus LoadProgram(const std::string& path, const std::vector<uint8_t>& file,
                       const std::string& environment, const std::string& tail,
                       Machine& machine, ProgramStart* entry, std::string* error) {
  const uint16_t env_paragraphs = uint16_t((environment.size() + 15) / 16);
  entry->place = PlaceProgram(env_paragraphs);
  bool mz = file.size() >= 2 && file[0] == 'M' && file[1] == 'Z';
  LoadStatus status =
      mz ? LoadMz(file, machine, entry, error) : LoadCom(file, machine, entry, error);
  if (status != LoadStatus::kOk) {
    *error = path + ": " + *error;
    return status;
  }
  BuildPsp(machine, entry->place, tail, entry->paragraphs);
  // Before the engine starts: written straight into memory, nothing to tell.
  std::memcpy(machine.memory() + uint32_t(entry->place.environment) * 16, environment.data(),
              environment.size());
  BuildArena(machine, entry->place, env_paragraphs, entry->paragraphs);
  return LoadStatus::kOk;
}

}  // namespace dosrun
