// The memory services 48h, 49h, 4Ah over an arena laid in flat memory as
// dosrun lays it: a program block owning all the rest, or with free memory
// after it.
#include <cstring>

#include "hostdos/arena.h"
#include "support.h"

namespace hostdos_test {
namespace {

constexpr uint16_t kArena = 0x2000, kPsp = 0x2012, kTop = 0x9000;

struct Block {
  char type;
  uint16_t owner, size;
};

class Memory : public ::testing::Test {
 protected:
  // The environment's block, the program's of `program` paragraphs, and the
  // rest free.
  void Lay(uint16_t program) {
    const uint16_t end = uint16_t(kPsp + program);
    hostdos::ArenaBlock blocks[] = {{kArena, kPsp, 0x10, nullptr},
                                    {uint16_t(kPsp - 1), kPsp, program, nullptr},
                                    {end, 0, uint16_t(kTop - end - 1), nullptr}};
    ASSERT_TRUE(hostdos::LayArena(m_.mem, blocks, kTop - end > 1 ? 3 : 2));
  }
  // The chain as it stands, header by header.
  std::vector<Block> Chain() {
    std::vector<Block> out;
    for (uint32_t seg = kArena; seg < kTop && out.size() < 64;) {
      const uint8_t* p = m_.mem.At(uint16_t(seg), 0, 16);
      Block b{char(p[0]), uint16_t(p[1] | p[2] << 8), uint16_t(p[3] | p[4] << 8)};
      out.push_back(b);
      if (b.type != 'M') break;
      seg += 1u + b.size;
    }
    return out;
  }
  Regs Call(uint8_t ah, uint16_t bx, uint16_t es = 0) {
    Regs r = MakeRegs(ah);
    r.bx = bx;
    r.es = es;
    EXPECT_EQ(m_.Call(r), Outcome::kDone);
    return r;
  }
  static hostdos::Config WithArena() {
    hostdos::Config c;
    c.psp_segment = kPsp;
    c.arena = kArena;
    return c;
  }
  Machine m_{WithArena()};
};

TEST_F(Memory, TheProgramOwnsAllAtStartAndShrinksToMakeRoom) {
  Lay(kTop - kPsp);
  Regs r = Call(0x48, 0x100);
  EXPECT_EQ(ErrorOf(r), 8);
  EXPECT_EQ(r.bx, 0);  // nothing free
  r = Call(0x4A, 0x1000, kPsp);
  ASSERT_FALSE(Carry(r));
  r = Call(0x48, 0x100);
  ASSERT_FALSE(Carry(r));
  EXPECT_EQ(r.ax, kPsp + 0x1001);  // first fit, just after the program's block
  const std::vector<Block> chain = Chain();
  ASSERT_EQ(chain.size(), 4u);
  EXPECT_EQ(chain[1].size, 0x1000);
  EXPECT_EQ(chain[2].owner, kPsp);
  EXPECT_EQ(chain[2].size, 0x100);
  EXPECT_EQ(chain[3].type, 'Z');
  EXPECT_EQ(chain[3].owner, 0);
  EXPECT_EQ(uint32_t(kPsp + 0x1001 + 0x100 + 1 + chain[3].size), kTop);
}

TEST_F(Memory, TooLittleGivesTheLargestBlockAndFreedNeighboursJoin) {
  Lay(0x100);
  const uint16_t free_size = uint16_t(kTop - (kPsp + 0x100) - 1);
  Regs r = Call(0x48, 0xFFFF);
  EXPECT_EQ(ErrorOf(r), 8);
  EXPECT_EQ(r.bx, free_size);
  Regs a = Call(0x48, 0x200), b = Call(0x48, 0x300);
  ASSERT_FALSE(Carry(a));
  ASSERT_FALSE(Carry(b));
  EXPECT_FALSE(Carry(Call(0x49, 0, a.ax)));
  EXPECT_FALSE(Carry(Call(0x49, 0, b.ax)));
  r = Call(0x48, free_size);  // the three free blocks are one again
  EXPECT_FALSE(Carry(r));
  EXPECT_EQ(r.ax, a.ax);
}

TEST_F(Memory, GrowingTakesTheFreeBlockAfterAndFailsWithWhatWouldFit) {
  Lay(0x100);
  const uint16_t most = uint16_t(kTop - kPsp);
  Regs r = Call(0x4A, 0xFFFF, kPsp);
  EXPECT_EQ(ErrorOf(r), 8);
  EXPECT_EQ(r.bx, most);
  r = Call(0x4A, most, kPsp);
  EXPECT_FALSE(Carry(r));
  EXPECT_EQ(Chain().size(), 2u);
  EXPECT_EQ(Chain()[1].type, 'Z');
}

TEST_F(Memory, ABlockThatIsNoneIsError9AndABrokenChainError7) {
  Lay(0x100);
  EXPECT_EQ(Call(0x49, 0, 0x5000).ax, 9);  // no header there
  EXPECT_EQ(Call(0x4A, 0x10, 0x5000).ax, 9);
  m_.mem.At(uint16_t(kPsp + 0x100), 0, 1)[0] = 'X';  // the free block's header
  for (uint8_t ah : {0x48, 0x49, 0x4A}) {
    Regs r = Call(ah, 0x10, kPsp);
    EXPECT_EQ(ErrorOf(r), 7) << int(ah);
  }
}

TEST_F(Memory, ABlockMadeToRunPastTheMegabyteIsGivenWhole) {
  Lay(kTop - kPsp);
  // The program's block header rewritten: the last block, 0xF000 - kPsp
  // paragraphs on, then a free one of FFFFh paragraphs there.
  uint8_t* psp_mcb = m_.mem.At(uint16_t(kPsp - 1), 0, 16);
  psp_mcb[0] = 'M';
  psp_mcb[3] = uint8_t(0xF000 - kPsp), psp_mcb[4] = uint8_t((0xF000 - kPsp) >> 8);
  m_.mem.Put(0xF000, 0, std::string("Z\0\0\xFF\xFF", 5) + std::string(11, '\0'), false);
  const uint8_t* high = m_.mem.At(0xF000, 0, 16);
  Regs r = Call(0x48, 0x1000);
  ASSERT_FALSE(Carry(r));
  EXPECT_EQ(r.ax, 0xF001);
  EXPECT_EQ(high[3] | high[4] << 8, 0xFFFF);  // no header past FFFFh: not split
}

TEST(MemoryWithoutArena, EveryRequestIsInsufficientMemory) {
  Machine m;
  Regs r = MakeRegs(0x48);
  r.bx = 1;
  EXPECT_EQ(m.Call(r), Outcome::kDone);
  EXPECT_EQ(ErrorOf(r), 8);
}

}  // namespace
}  // namespace hostdos_test
