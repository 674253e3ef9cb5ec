// EXEC (4Bh): a program of the drive loaded (00h and 01h as a child with a
// PSP, an environment and handles of its own; 03h as an overlay), and the
// end of a child (4Ch, 00h, 31h, INT 20h, INT 23h's, a critical-error
// abort), after which its parent goes on after its 4Bh.
#include <cstddef>
#include <cstring>

#include "dos_name.h"
#include "hostdos/arena.h"
#include "hostdos/dos_case.h"
#include "hostdos/mz.h"
#include "hostdos/psp.h"
#include "host/terminal.h"
#include "services/dos_state.h"
#include "services/program_files.h"
#include "services/services.h"

namespace hostdos::internal {
namespace {

constexpr uint16_t kPspParagraphs = sizeof(Psp) / 16;
constexpr uint32_t kMaxEnvironment = 32 * 1024;

// The parameter block at ES:BX of 00h and 01h, as it lies there.
struct ExecBlock {
  uint8_t environment[2];  // 0: a copy of the parent's
  uint8_t tail[4];         // far pointers: the command tail, the two FCBs
  uint8_t fcb1[4];
  uint8_t fcb2[4];
  uint8_t stack[4];        // 01h, out: the child's SS:SP
  uint8_t start[4];        // 01h, out: its CS:IP
};
static_assert(offsetof(ExecBlock, tail) == 0x02);
static_assert(offsetof(ExecBlock, fcb1) == 0x06);
static_assert(offsetof(ExecBlock, fcb2) == 0x0A);
static_assert(offsetof(ExecBlock, stack) == 0x0E);
static_assert(offsetof(ExecBlock, start) == 0x12);
static_assert(sizeof(ExecBlock) == 0x16);

// 03h's block: the segment to load at, the factor added to each relocation.
struct OverlayBlock {
  uint8_t segment[2];
  uint8_t factor[2];
};
static_assert(offsetof(OverlayBlock, factor) == 0x02);

// The program file open on the drive, and its load module.
struct Program {
  uint8_t drive = kDriveC;  // the drive it is on (0 = A:)
  DosPath path;
  FileId file = -1;
  bool mz = false;
  MzHeader header{};
  uint32_t image_at = 0;  // where the load module starts in the file
  uint32_t image = 0;     // its bytes
  uint16_t min_extra = 0, max_extra = 0;  // paragraphs past it (MZ)
  bool interpreter = false;  // a COMMAND.COM that is not on the drive
};

// How a child starts: the environment copied, the tail (count byte, text,
// CR) and the two FCBs (16 bytes each) for its PSP, run (00h) or not (01h).
struct Start {
  uint16_t environment;
  const uint8_t* tail;
  const uint8_t* fcb[2];
  bool run;
};

uint16_t Paragraphs(uint32_t bytes) { return uint16_t((bytes + 15) / 16); }

bool ReadAt(DosState& s, const Program& p, uint32_t pos, uint8_t* buf, uint16_t len) {
  DosError e;
  uint32_t at;
  Drive& drive = UseDrive(s, p.drive);
  if (!drive.Seek(p.file, 0, int32_t(pos), &at, &e)) return false;
  while (len) {
    uint16_t got = 0;
    if (!drive.Read(p.file, buf, len, &got, &e) || got == 0) return false;
    buf += got;
    len = uint16_t(len - got);
  }
  return true;
}

void CloseProgram(DosState& s, Program& p) {
  DosError e;
  if (p.file >= 0) UseDrive(s, p.drive).Close(p.file, &e);
  p.file = -1;
}

bool IsCommandInterpreter(const DosPath& path) {
  return EqualNoCase(path.file(), "COMMAND.COM");
}

// The program file at p->path, opened; false with the error in r (2 for a
// missing one, 5 for a directory or a device).
bool OpenPath(DosState& s, Regs& r, DeviceName device, Program* p) {
  DosError e;
  Drive& drive = UseDrive(s, p->drive);
  if (device != DeviceName::kNone || drive.IsDirectory(p->path, &e)) {
    SetError(r, dos_error::kAccessDenied);
    return false;
  }
  if (drive.Open(p->path, 0, &p->file, &e)) return true;
  p->file = -1;
  SetError(r, e.plain_code());
  p->interpreter = e.plain_code() == dos_error::kFileNotFound && IsCommandInterpreter(p->path);
  return false;
}

// The file DS:DX names, opened, as OpenPath.
bool OpenProgram(DosState& s, Regs& r, Memory& m, Program* p) {
  DeviceName device;
  uint16_t error;
  if (!NameOnDrive(s, m, r.ds, r.dx, NameUse::kOpen, &p->drive, &p->path, &device, &error)) {
    SetError(r, error);
    return false;
  }
  return OpenPath(s, r, device, p);
}

// The load module of an MZ file (its header checked by CheckMz, as dosrun's
// loader checks it), or the whole of a COM file; false for an image DOS
// would not load.
bool ReadImage(DosState& s, Program* p) {
  DosError e;
  uint32_t size;
  if (!UseDrive(s, p->drive).Seek(p->file, 2, 0, &size, &e)) return false;
  uint8_t magic[2] = {0, 0};
  p->mz = size >= sizeof p->header && ReadAt(s, *p, 0, magic, 2) && magic[0] == 'M' &&
          magic[1] == 'Z';
  if (!p->mz) {
    p->image = size;
    return size <= kMaxComImage;
  }
  MzHeader& h = p->header;
  if (!ReadAt(s, *p, 0, reinterpret_cast<uint8_t*>(&h), sizeof h)) return false;
  MzLayout layout;
  if (CheckMz(h, size, &layout) != MzFault::kNone) return false;
  p->image_at = layout.header;
  p->image = layout.image;
  p->min_extra = LoadWord(h.min_extra);
  p->max_extra = LoadWord(h.max_extra);
  return true;
}

// The load module read to seg:0000 on, in pieces of 32 KiB.
bool LoadModule(DosState& s, Memory& m, Program& p, uint16_t seg) {
  constexpr uint16_t kPiece = 0x8000;
  for (uint32_t done = 0; done < p.image; done += kPiece, seg = uint16_t(seg + kPiece / 16)) {
    const uint16_t len = uint16_t(p.image - done < kPiece ? p.image - done : kPiece);
    uint8_t* at = m.At(seg, 0, len);
    if (!at || !ReadAt(s, p, p.image_at + done, at, len)) return false;
  }
  return true;
}

// Adds factor to each word that the MZ relocations name in the module at
// seg; false for one outside the module.
bool Relocate(DosState& s, Memory& m, Program& p, uint16_t seg, uint16_t factor) {
  constexpr unsigned kBatch = 64;
  MzRelocation batch[kBatch];
  const unsigned count = LoadWord(p.header.relocation_count);
  for (unsigned i = 0; i < count; i += kBatch) {
    const unsigned n = count - i < kBatch ? count - i : kBatch;
    const uint32_t at = LoadWord(p.header.relocation_table) + i * sizeof(MzRelocation);
    if (!ReadAt(s, p, at, reinterpret_cast<uint8_t*>(batch), uint16_t(n * sizeof *batch)))
      return false;
    for (unsigned k = 0; k < n; ++k) {
      const uint16_t off = LoadWord(batch[k].off), rseg = LoadWord(batch[k].seg);
      if (uint32_t(rseg) * 16 + off + 2 > p.image) return false;
      uint8_t* word = m.At(uint16_t(seg + rseg), off, 2);
      if (!word) return false;
      StoreWord(word, uint16_t(LoadWord(word) + factor));
    }
  }
  return true;
}

// The environment's strings at seg: their bytes with the 00h that ends the
// list, or 0 when no end lies within DOS's 32 KiB.
uint32_t StringsLength(Memory& m, uint16_t seg) {
  const uint8_t* first = m.At(seg, 0, 1);
  if (!first) return 0;
  if (*first == 0) return 1;
  for (uint32_t i = 0; i + 1 < kMaxEnvironment; ++i) {
    const uint8_t* two = m.At(uint16_t(seg + i / 16), uint16_t(i % 16), 2);
    if (!two) return 0;
    if (two[0] == 0 && two[1] == 0) return i + 2;
  }
  return 0;
}

// The program's full name as the environment ends with it: D:\DIR\NAME.EXT.
size_t FullName(uint8_t drive, const DosPath& path, char* out, size_t room) {
  size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < room) out[n++] = UpperAscii(c);
  };
  put(char('A' + drive));
  put(':');
  for (int i = 0; i < path.count; ++i) {
    put('\\');
    for (const char* c = path.part(i); *c; ++c) put(*c);
  }
  out[n] = 0;
  return n;
}

// The child's environment: the strings of `from`, the count word (1) and
// the program's name, in a block of its own (owned by the caller until
// the child's PSP is known). 0 with the error in r.
uint16_t MakeEnvironment(DosState& s, Regs& r, Memory& m, uint16_t from, const Program& p) {
  const uint32_t strings = StringsLength(m, from);
  char name[DosPath::kMaxText + 8];
  const size_t name_len = FullName(p.drive, p.path, name, sizeof name);
  const uint32_t bytes = strings + 2 + uint32_t(name_len) + 1;
  if (strings == 0 || bytes > kMaxEnvironment) {
    SetError(r, dos_error::kInvalidEnvironment);
    return 0;
  }
  Regs take = r;
  take.bx = Paragraphs(bytes);
  AllocateMemory(s, take, m);
  if (take.flags & kCarryFlag) {
    SetError(r, take.ax);
    return 0;
  }
  const uint16_t env = take.ax;
  for (uint32_t i = 0; i < strings; ++i) {
    const uint8_t* b = m.At(uint16_t(from + i / 16), uint16_t(i % 16), 1);
    uint8_t* to = m.At(uint16_t(env + i / 16), uint16_t(i % 16), 1);
    if (b && to) *to = *b;
  }
  if (uint8_t* tail = m.At(uint16_t(env + strings / 16), uint16_t(strings % 16), 2 + name_len + 1)) {
    StoreWord(tail, 1);
    std::memcpy(tail + 2, name, name_len + 1);
  }
  return env;
}

void PutFar(uint8_t* p, uint16_t seg, uint16_t off) {
  StoreWord(p, off);
  StoreWord(p + 2, seg);
}

void CopyVector(Memory& m, uint8_t n, uint8_t* to) {
  if (const uint8_t* v = m.At(0, uint16_t(4 * n), 4)) std::memcpy(to, v, 4);
}

// An FCB's drive byte as DOS checks it at EXEC: AL/AH 00h valid, FFh not.
uint8_t FcbDrive(DosState& s, const uint8_t* fcb) {
  return fcb && DriveOfCount(s, *fcb) >= 0 ? 0x00 : 0xFF;
}

// The child's PSP at psp, its block `size` paragraphs: the parent's vectors
// and the terminate address (the return after the parent's INT 21h, whose
// frame lies at the caller's SS:SP), the tail and the two FCBs of the block.
void BuildPsp(DosState& s, Memory& m, uint16_t psp_seg, uint16_t size, uint16_t env,
              const Start& start) {
  Psp psp{};
  psp.int20[0] = 0xCD, psp.int20[1] = 0x20;
  StoreWord(psp.memory_top, uint16_t(psp_seg + size));
  if (const uint8_t* frame = m.At(s.exec.caller_ss, s.exec.caller_sp, 4))
    PutFar(psp.int22, LoadWord(frame + 2), LoadWord(frame));
  CopyVector(m, 0x23, psp.int23);
  CopyVector(m, 0x24, psp.int24);
  StoreWord(psp.parent, s.more.current_psp);
  for (int i = 0; i < kHandleCount; ++i)
    psp.handles[i] = s.handles[i].kind == HandleKind::kFree ? 0xFF : uint8_t(i);
  StoreWord(psp.environment, env);
  StoreWord(psp.handle_count, sizeof psp.handles);
  PutFar(psp.handle_table, psp_seg, offsetof(Psp, handles));
  psp.dos_version[0] = 5;
  psp.dos_call[0] = 0xCD, psp.dos_call[1] = 0x21, psp.dos_call[2] = 0xCB;
  uint8_t* const to[2] = {psp.fcb1, psp.fcb2};
  for (int i = 0; i < 2; ++i)
    if (start.fcb[i]) std::memcpy(to[i], start.fcb[i], 16);
  psp.tail[0] = '\r';
  if (const uint8_t* tail = start.tail) {
    const uint8_t len = tail[0] > 126 ? 126 : tail[0];
    psp.tail_length = len;
    std::memcpy(psp.tail, tail + 1, len);
    psp.tail[len] = '\r';
  }
  if (uint8_t* at = m.At(psp_seg, 0, sizeof psp)) std::memcpy(at, &psp, sizeof psp);
}

// The parent's state kept for its return, and the child's handles: a copy
// of each the parent may hand down, a file of the drive held once more.
void EnterChild(DosState& s, const Regs& r, uint16_t psp) {
  ExecParent& p = s.exec.parents[s.exec.depth++];
  p.psp = s.more.current_psp;
  p.regs = r;
  p.dta_seg = s.dta_seg;
  p.dta_off = s.dta_off;
  DriveSpan span;  // each copy made and its handle filled
  for (int i = 0; i < kHandleCount; ++i) {
    p.handles[i] = s.handles[i];
    Handle& h = s.handles[i];
    DosError e;
    if (h.no_inherit ||
        (h.kind == HandleKind::kFile && !FileDrive(s, h).Duplicate(h.id, &h.id, &e)))
      h = Handle{};
  }
  s.more.current_psp = psp;
  s.dta_seg = psp;
  s.dta_off = 0x80;
}

// The load module in the program's block at psp, and where it starts.
bool LoadChild(DosState& s, Memory& m, Program& p, uint16_t psp, uint16_t size, Entry* start) {
  if (!p.mz) {
    if (!LoadModule(s, m, p, uint16_t(psp + kPspParagraphs))) return false;
    const uint32_t top = uint32_t(size) * 16 < 0x10000 ? uint32_t(size) * 16 : 0x10000;
    *start = {psp, 0x100, psp, uint16_t(top - 2)};
    uint8_t* word = m.At(psp, start->sp, 2);
    if (!word) return false;
    StoreWord(word, 0);  // a RET reaches the INT 20h at PSP:0
    return true;
  }
  const uint16_t load = uint16_t(psp + kPspParagraphs);
  if (!LoadModule(s, m, p, load) || !Relocate(s, m, p, load, load)) return false;
  const MzHeader& h = p.header;
  *start = {uint16_t(LoadWord(h.cs) + load), LoadWord(h.ip), uint16_t(LoadWord(h.ss) + load),
            LoadWord(h.sp)};
  return true;
}

// The program's block: the largest free one, all of it for a COM program,
// from its minimum to its maximum allocation for an MZ one; 0 when it does
// not fit (the parent did not shrink itself).
uint16_t TakeProgramBlock(DosState& s, Memory& m, const Program& p, uint16_t* size) {
  uint16_t largest;
  const uint16_t seg = LargestFree(s, m, &largest);
  const uint32_t module = kPspParagraphs + Paragraphs(p.image + (p.mz ? 0 : 2));
  const uint32_t need = module + p.min_extra;
  if (seg == 0 || largest < need) return 0;
  uint32_t want = p.mz ? module + (p.max_extra > p.min_extra ? p.max_extra : p.min_extra)
                       : largest;
  if (want > largest) want = largest;
  *size = uint16_t(want);
  return TakeBlock(m, seg, uint16_t(want), seg) ? seg : 0;
}

Outcome Refuse(DosState& s, Regs& r, Program& p, uint8_t code) {
  DriveSpan span;
  CloseProgram(s, p);
  return Refused(r, code);
}

// The child p loaded with its PSP and environment; run: started (kExec),
// else its start handed back in the block at ES:BX and its PSP made the
// current one (01h).
Outcome LoadAndStart(DosState& s, Regs& r, Memory& m, Program& p, const Start& how) {
  {
    DriveSpan span;
    if (!ReadImage(s, &p)) return Refuse(s, r, p, dos_error::kInvalidFormat);
  }
  const uint16_t env = MakeEnvironment(s, r, m, EnvironmentToCopy(s, m, how.environment), p);
  if (env == 0) return Refuse(s, r, p, uint8_t(r.ax));
  uint16_t size = 0;
  const uint16_t psp = TakeProgramBlock(s, m, p, &size);
  if (psp == 0) {
    SetOwner(m, env, kMcbFree);
    ArenaWhole(s, m);  // joined with its free neighbours again
    return Refuse(s, r, p, dos_error::kInsufficientMemory);
  }
  SetOwner(m, env, psp);
  Entry start;
  bool loaded;
  {
    DriveSpan span;
    loaded = LoadChild(s, m, p, psp, size, &start);
    CloseProgram(s, p);
  }
  if (!loaded) {
    FreeOwnedBy(s, m, psp);
    return Refused(r, dos_error::kInvalidFormat);
  }
  BuildPsp(s, m, psp, size, env, how);
  if (uint8_t* saved = m.At(s.more.current_psp, offsetof(Psp, stack), 4))
    PutFar(saved, s.exec.caller_ss, s.exec.caller_sp);
  if (uint8_t* v = m.At(0, 4 * 0x22, 4)) std::memcpy(v, m.At(psp, offsetof(Psp, int22), 4), 4);
  const uint16_t validity = uint16_t(FcbDrive(s, how.fcb[1]) << 8 | FcbDrive(s, how.fcb[0]));
  Regs parent = r;
  ClearCarry(parent);
  EnterChild(s, parent, psp);
  s.exec.entry = start;
  if (!how.run) {
    if (uint8_t* out = m.At(r.es, uint16_t(r.bx + offsetof(ExecBlock, stack)), 8)) {
      PutFar(out, start.ss, start.sp);
      PutFar(out + 4, start.cs, start.ip);
    }
    return Done(r);
  }
  r = Regs{validity, 0, 0, psp, 0, 0, 0, psp, psp, r.flags};
  return Outcome::kExec;
}

// 00h and 01h of the program DS:DX names, as the block at ES:BX asks; a
// COMMAND.COM that is not on the drive runs the /C line of the tail.
Outcome LoadChildProgram(DosState& s, Regs& r, Memory& m, bool run) {
  if (s.exec.depth == kExecDepth) return Refused(r, dos_error::kInsufficientMemory);
  ExecBlock block;
  const uint8_t* at = m.At(r.es, r.bx, run ? offsetof(ExecBlock, stack) : sizeof block);
  if (!at) return Refused(r, dos_error::kInvalidFormat);
  std::memcpy(&block, at, run ? offsetof(ExecBlock, stack) : sizeof block);
  const auto far = [&](const uint8_t* p, uint16_t len) {
    return m.At(LoadWord(p + 2), LoadWord(p), len);
  };
  const Start how{LoadWord(block.environment), far(block.tail, 128),
                  {far(block.fcb1, 16), far(block.fcb2, 16)}, run};
  Program p;
  bool opened;
  {
    DriveSpan span;
    opened = OpenProgram(s, r, m, &p);
  }
  if (opened) return LoadAndStart(s, r, m, p, how);
  if (!p.interpreter) return Outcome::kDone;
  Outcome line;
  if (run && how.tail && CommandLine(s, r, m, how.tail, how.environment, &line)) return line;
  s.not_provided = {true, {0x4B, run ? Unprovided::kCommandInterpreter
                                     : Unprovided::kCommandInterpreterLoad}};
  return Refused(r, dos_error::kFileNotFound);
}

// 03h: the load module at the block's segment, relocated by its factor; no
// PSP, no memory taken, nothing started.
Outcome LoadOverlay(DosState& s, Regs& r, Memory& m) {
  const uint8_t* at = m.At(r.es, r.bx, sizeof(OverlayBlock));
  if (!at) return Refused(r, dos_error::kInvalidFormat);
  OverlayBlock block;
  std::memcpy(&block, at, sizeof block);
  Program p;
  DriveSpan span;
  if (!OpenProgram(s, r, m, &p)) return Outcome::kDone;
  if (!ReadImage(s, &p)) return Refuse(s, r, p, dos_error::kInvalidFormat);
  const uint16_t seg = LoadWord(block.segment);
  const bool loaded =
      LoadModule(s, m, p, seg) && (!p.mz || Relocate(s, m, p, seg, LoadWord(block.factor)));
  CloseProgram(s, p);
  if (!loaded) return Refused(r, dos_error::kInvalidFormat);
  return Done(r);
}

// A resident's files stay open: held in the list the run's end closes.
void KeepFiles(DosState& s) {
  ExecState& x = s.exec;
  DriveSpan span;
  for (Handle& h : s.handles) {
    if (h.kind == HandleKind::kFile) {
      DosError e;
      if (x.resident_count < kResidentFiles) x.resident[x.resident_count++] = {h.drive, h.id};
      else FileDrive(s, h).Close(h.id, &e);
    }
    h = Handle{};
  }
}

}  // namespace

uint16_t EnvironmentToCopy(DosState& s, Memory& m, uint16_t environment) {
  if (environment != 0) return environment;
  const uint8_t* parent = m.At(s.more.current_psp, offsetof(Psp, environment), 2);
  return parent ? LoadWord(parent) : 0;
}

Outcome ExecChild(DosState& s, Regs& r, Memory& m, uint8_t drive, const DosPath& path,
                  const uint8_t* tail, uint16_t environment) {
  static const uint8_t kBlankFcb[16] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  if (s.exec.depth == kExecDepth) return Refused(r, dos_error::kInsufficientMemory);
  Program p;
  p.drive = drive;
  p.path = path;
  {
    DriveSpan span;
    if (!OpenPath(s, r, DeviceName::kNone, &p)) return Outcome::kDone;
  }
  return LoadAndStart(s, r, m, p, Start{environment, tail, {kBlankFcb, kBlankFcb}, true});
}

Outcome Exec(DosState& s, Regs& r, Memory& m) {
  if (!ArenaWhole(s, m))
    return Refused(r, s.config.arena ? dos_error::kArenaDestroyed
                                     : dos_error::kInsufficientMemory);
  switch (r.al()) {
    case 0x00: return LoadChildProgram(s, r, m, true);
    case 0x01: return LoadChildProgram(s, r, m, false);
    case 0x03: return LoadOverlay(s, r, m);
  }
  return NotProvided(s, r, r.al());
}

Outcome EndProgram(DosState& s, Regs& r, Memory& m, uint8_t code, EndKind how) {
  ExecState& x = s.exec;
  if (x.depth == 0) {
    s.exit_code = code;
    RestoreTerminal();
    CloseAllHandles(s);
    EndAllSearches(s);
    return Outcome::kTerminate;
  }
  const uint16_t child = s.more.current_psp;
  if (how == EndKind::kResident) {
    KeepFiles(s);
  } else {
    CloseHandles(s, s.handles);
    FreeOwnedBy(s, m, child);
  }
  // INT 22h, 23h and 24h as the child's PSP keeps them.
  uint8_t terminate[4] = {0, 0, 0, 0};
  if (const uint8_t* psp = m.At(child, offsetof(Psp, int22), 12)) {
    std::memcpy(terminate, psp, 4);
    for (int i = 0; i < 3; ++i)
      if (uint8_t* v = m.At(0, uint16_t(4 * (0x22 + i)), 4)) std::memcpy(v, psp + 4 * i, 4);
  }
  const ExecParent& p = x.parents[--x.depth];
  std::memcpy(s.handles, p.handles, sizeof s.handles);
  s.more.current_psp = p.psp;
  s.dta_seg = p.dta_seg;
  s.dta_off = p.dta_off;
  x.return_code = uint16_t(uint8_t(how) << 8 | code);
  const uint8_t* stack = m.At(p.psp, offsetof(Psp, stack), 4);
  x.entry = {LoadWord(terminate + 2), LoadWord(terminate), stack ? LoadWord(stack + 2) : uint16_t(0),
             stack ? LoadWord(stack) : uint16_t(0)};
  if (uint8_t* frame = m.At(x.entry.ss, x.entry.sp, 4)) PutFar(frame, x.entry.cs, x.entry.ip);
  r = p.regs;
  ClearCarry(r);
  return Outcome::kResume;
}

// 31h: the block of the program's PSP shrunk to DX paragraphs (six at
// least, the PSP), the rest freed, its files left open.
Outcome KeepResident(DosState& s, Regs& r, Memory& m) {
  if (s.exec.depth > 0 && ArenaWhole(s, m)) {
    Regs shrink = r;
    shrink.es = s.more.current_psp;
    shrink.bx = r.dx < 6 ? 6 : r.dx;
    ResizeMemory(s, shrink, m);
  }
  return EndProgram(s, r, m, r.al(), EndKind::kResident);
}

}  // namespace hostdos::internal
