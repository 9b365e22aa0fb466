#include "kelo_rom/form.h"

#include <gtest/gtest.h>

#include "kelo_rom/mio0.h"
#include "mio0_encode.h"
#include "support/rom_fixtures.h"
#include "writer.h"

namespace {

using kelo_rom::form::Tag;
using kelo_test::Bytes;
namespace tools = kelo_tools;

std::string error_of(const Bytes& data, std::uint64_t offset) {
  auto r = kelo_rom::form::walk(data, offset);
  EXPECT_FALSE(r.has_value());
  return r ? std::string() : r.error().text();
}

Bytes prefixed(std::size_t pad, const Bytes& b) {
  Bytes out(pad, 0xEE);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(FormWalk, PlainAndCompressedBlocksInFileOrder) {
  const Bytes big(300, 'q');
  const Bytes f =
      tools::form("UVBT", {tools::block("HEAD", {1, 2, 3}), tools::gzip_block("COMM", big), tools::block("EMPT", {})});
  auto r = kelo_rom::form::walk(prefixed(5, f), 5);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->type, Tag::of("UVBT"));
  ASSERT_EQ(r->blocks.size(), 3u);
  EXPECT_EQ(r->blocks[0].tag, Tag::of("HEAD"));
  EXPECT_EQ(r->blocks[0].data, (Bytes{1, 2, 3}));
  EXPECT_FALSE(r->blocks[0].compressed);
  EXPECT_EQ(r->blocks[1].tag, Tag::of("COMM"));
  EXPECT_EQ(r->blocks[1].data, big);
  EXPECT_EQ(r->blocks[1].size, 300u);
  EXPECT_TRUE(r->blocks[1].compressed);
  EXPECT_EQ(r->blocks[2].size, 0u);
  ASSERT_NE(r->find(Tag::of("COMM")), nullptr);
  EXPECT_EQ(r->find(Tag::of("COMM"))->data, big);
  EXPECT_EQ(r->find(Tag::of("NONE")), nullptr);
}

TEST(FormWalk, HeaderErrors) {
  EXPECT_EQ(error_of(Bytes{'F', 'O', 'R'}, 0), "read past end at 0x0");
  EXPECT_EQ(error_of(Bytes(8, 0), 9), "read past end at 0x9");
  EXPECT_EQ(error_of(Bytes{'F', 'O', 'R', 'M', 0, 0}, 0), "read past end at 0x4");
  EXPECT_EQ(error_of(Bytes{'F', 'o', 'r', 1, 0xFF, 0, 0, 0}, 0), "expected FORM at 0x0, found For?");
  // "FORM" and its length at the very end of the data.
  EXPECT_EQ(error_of(prefixed(16, {'F', 'O', 'R', 'M', 0, 0, 0, 4}), 16), "read past end at 0x18");
}

TEST(FormWalk, BlockBounds) {
  Bytes f = tools::form("TEST", {tools::block("DATA", {1, 2, 3, 4})});
  // Ends exactly at the data's end: accepted.
  ASSERT_TRUE(kelo_rom::form::walk(f, 0).has_value());
  // One byte short.
  Bytes cut(f.begin(), f.end() - 1);
  EXPECT_EQ(error_of(cut, 0), "block DATA at 0xc runs past end");
  // Block header cut inside the tag or the length.
  Bytes partial = tools::form("TEST", {});
  partial[7] = 20;  // L claims more blocks than there are
  partial.insert(partial.end(), {'D', 'A'});
  EXPECT_EQ(error_of(partial, 0), "read past end at 0xc");
  partial.insert(partial.end(), {'T', 'A', 0, 0});
  EXPECT_EQ(error_of(partial, 0), "read past end at 0x10");
}

TEST(FormWalk, LengthIsNotCheckedAgainstTheData) {
  // The last block starts inside the container and ends beyond it (but inside the data).
  Bytes f = tools::form("TEST", {tools::block("ONE_", {1}), tools::block("TWO_", {2, 2})});
  f[7] = 4 + 9 + 1;  // container ends one byte into the second block's header
  auto r = kelo_rom::form::walk(f, 0);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->blocks.size(), 2u);
  // A container that ends right after the first block stops there.
  f[7] = 4 + 9;
  r = kelo_rom::form::walk(f, 0);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->blocks.size(), 1u);
}

TEST(FormWalk, GzipBlocks) {
  // Payload shorter than its two header fields.
  EXPECT_EQ(error_of(tools::form("TEST", {tools::block("GZIP", {'C', 'O', 'M'})}), 0), "read past end at 0x0");
  EXPECT_EQ(error_of(tools::form("TEST", {tools::block("GZIP", {'C', 'O', 'M', 'M', 0, 0})}), 0),
            "read past end at 0x4");
  // MIO0 failure with the block's context.
  EXPECT_EQ(error_of(tools::form("TEST", {tools::block("XXXX", {}),
                                          tools::block("GZIP", {'C', 'O', 'M', 'M', 0, 0, 0, 1, 'M'})}),
                     0),
            "decompressing COMM block at 0x14: missing MIO0 header");
  // Declared length one more than the MIO0 data gives.
  const Bytes data(50, 'z');
  tools::Chunk g = tools::gzip_block("COMM", data);
  g.payload[7] = 51;
  EXPECT_EQ(error_of(tools::form("TEST", {g}), 0), "GZIP size mismatch at 0xc");
}

}  // namespace
