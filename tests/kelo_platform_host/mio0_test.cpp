// mio0_decompress on blocks in RDRAM at its console address (the default address-space mode).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelo_base/panic.h"
#include "kelo_game/memmap.h"
#include "kelo_platform/services.h"
#include "support/fault.h"

namespace {

using kelo_test::fault_of;

// "ABABABAB": two literals and one back-reference of 6 bytes at distance 2. Its header claims an
// input of 30 bytes (literal offset 22 + 8), 6 more than the data has.
const std::vector<unsigned char> ABAB = {'M', 'I', 'O', '0', 0,    0, 0, 8, 0,    0,    0,   20,
                                         0,   0,   0,   22,  0xC0, 0, 0, 0, 0x30, 0x01, 'A', 'B'};

unsigned char* rdram(std::uint32_t offset) { return reinterpret_cast<unsigned char*>(0x80000000u + offset); }

TEST(Mio0Entry, DecompressesFromRdram) {
  kelo_game::memmap::init();
  std::memcpy(rdram(0x1000), ABAB.data(), ABAB.size());
  mio0_decompress(rdram(0x1000), rdram(0x2000));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rdram(0x2000)), 8), "ABABABAB");
}

TEST(Mio0Entry, ABlockAtTheEndOfRdramIsReadOnlyUpToItsEnd) {
  kelo_game::memmap::init();
  // The 24 bytes end exactly at RDRAM's last byte; the header's 30 are cut to them.
  std::memcpy(rdram(0x800000 - 24), ABAB.data(), ABAB.size());
  mio0_decompress(rdram(0x800000 - 24), rdram(0x3000));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rdram(0x3000)), 8), "ABABABAB");

  // With one literal less the stream needs a byte past RDRAM's end.
  std::vector<unsigned char> short_block(ABAB.begin(), ABAB.end() - 1);
  std::memcpy(rdram(0x800000 - 23), short_block.data(), short_block.size());
  EXPECT_EQ(fault_of([] { mio0_decompress(rdram(0x800000 - 23), rdram(0x3000)); }),
            "mio0_decompress: corrupt stream: MIO0 literal read out of range");
}

TEST(Mio0Entry, BadHeaderIsFatal) {
  kelo_game::memmap::init();
  std::memcpy(rdram(0x100), "MIO1", 4);
  EXPECT_EQ(fault_of([] { mio0_decompress(rdram(0x100), rdram(0x200)); }), "mio0_decompress: bad header at 0x80000100");
}

}  // namespace
