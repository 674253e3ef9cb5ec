// Extended memory in blocks of whole pages, first fit (extended_memory.h).
#include "extended_memory.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace dosrun {

namespace {

// The pages of the blocks (but `skip`'s), lowest first: [begin, end).
std::vector<std::pair<uint32_t, uint32_t>> Used(const std::map<uint32_t, ExtendedMemory::Block>& blocks,
                                                uint32_t skip) {
  std::vector<std::pair<uint32_t, uint32_t>> used;
  for (const auto& [id, block] : blocks) {
    // Block sizes are kept as asked for, so the whole pages taken are worked out here: 1 byte
    // takes 1000h, 1001h bytes take 2000h, and an empty block takes none and is left out.
    const uint32_t pages = (block.size + 0xFFFu) & ~0xFFFu;
    if (id != skip && pages > 0) used.emplace_back(block.base, block.base + pages);
  }
  // The map runs in id order, but FirstFit and LargestFree measure the unsigned gap up to the next
  // block and so need ascending addresses.
  std::sort(used.begin(), used.end());
  return used;
}

}  // namespace

ExtendedMemory::ExtendedMemory(Machine& machine)
    : machine_(machine),
      begin_(kExtendedFirst),
      end_(std::max(kExtendedFirst, machine.ram_end() & ~0xFFFu)) {}

bool ExtendedMemory::FirstFit(uint32_t bytes, uint32_t skip, uint32_t* base) const {
  uint32_t at = begin_;
  for (const auto& [from, to] : Used(blocks_, skip)) {
    if (from - at >= bytes) break;
    at = to;
  }
  if (end_ - at < bytes) return false;
  *base = at;
  return true;
}

uint32_t ExtendedMemory::FreeAfter(uint32_t base, uint32_t skip) const {
  uint32_t next = end_;
  // With `skip` the block at `base`, its own pages count too: for a one-page block at 110000h and
  // the next at 113000h this gives 3000h, the most it can hold in place.
  for (const auto& [from, to] : Used(blocks_, skip))
    if (from >= base && from < next) next = from;
  return next - base;
}

uint32_t ExtendedMemory::Allocate(uint32_t bytes) {
  uint32_t base = begin_;
  // The raw size is tested first because rounding wraps near 4 GiB: FFFFF001h would become 0 and
  // seem to fit. Skip 0 leaves out no block, as ids start at 1.
  if (bytes > end_ - begin_ || !FirstFit(Pages(bytes), 0, &base)) return 0;
  const uint32_t id = next_id_++;
  blocks_[id] = {base, bytes};
  return id;
}

bool ExtendedMemory::Free(uint32_t id) { return blocks_.erase(id) == 1; }

ExtendedMemory::Resized ExtendedMemory::Resize(uint32_t id, uint32_t bytes, bool may_move) {
  auto it = blocks_.find(id);
  if (it == blocks_.end()) return Resized::kNoBlock;
  Block& block = it->second;
  if (bytes > end_ - begin_) return Resized::kNoRoom;
  if (Pages(bytes) <= Pages(block.size) || FreeAfter(block.base, id) >= Pages(bytes)) {
    block.size = bytes;  // in place: shrunk, or grown into free pages after it
    return Resized::kDone;
  }
  uint32_t base = 0;
  // Nothing has changed yet, so on kNoRoom the block keeps its place, size and contents.
  if (!may_move || !FirstFit(Pages(bytes), id, &base)) return Resized::kNoRoom;
  // The new place may overlap the old one (a run that starts below it).
  const uint32_t kept = std::min(block.size, bytes);
  std::memmove(machine_.memory() + base, machine_.memory() + block.base, kept);
  machine_.Written(base, kept);
  block = {base, bytes};
  return Resized::kDone;
}

const ExtendedMemory::Block* ExtendedMemory::Find(uint32_t id) const {
  auto it = blocks_.find(id);
  return it == blocks_.end() ? nullptr : &it->second;
}

uint32_t ExtendedMemory::LargestFree() const {
  uint32_t at = begin_, largest = 0;
  for (const auto& [from, to] : Used(blocks_, 0)) {
    largest = std::max(largest, from - at);
    at = to;
  }
  // The run after the last block has no successor to measure it in the loop; without blocks it is
  // the whole range.
  return std::max(largest, end_ - at);
}

uint32_t ExtendedMemory::TotalFree() const {
  uint32_t used = 0;
  for (const auto& [from, to] : Used(blocks_, 0)) used += to - from;
  return end_ - begin_ - used;
}

}  // namespace dosrun
