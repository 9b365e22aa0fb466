/*
 * Reads a FORM container from a byte span into a list of blocks that own their data. walk checks
 * the header, then steps from block to block, testing the bounds before each read, and unpacks
 * GZIP blocks through mio0::decompress. The first failure ends the walk with an error, so no
 * partial Form is returned.
 */
#include "kelo_rom/form.h"

#include <fmt/format.h>

#include <cstring>

#include "kelo_rom/mio0.h"

namespace kelo_rom::form {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

Tag tag_at(const std::uint8_t* p) { return Tag{{p[0], p[1], p[2], p[3]}}; }

constexpr Tag FORM = Tag::of("FORM");
constexpr Tag GZIP = Tag::of("GZIP");

kelo::Unexpected<Error> past_end(std::uint64_t at) { return fail(fmt::format("read past end at {:#x}", at)); }

}  // namespace

std::string Tag::str() const {
  // Bytes outside printable ASCII stay as '?', which keeps error texts readable when the tag is
  // garbage.
  std::string s(4, '?');
  for (int i = 0; i < 4; ++i)
    if (bytes[i] >= 32 && bytes[i] <= 126) s[i] = char(bytes[i]);
  return s;
}

// Returns the first block when a tag repeats; the pointer goes into blocks and is lost when that
// vector changes.
const Block* Form::find(Tag tag) const {
  for (const Block& b : blocks)
    if (b.tag == tag) return &b;
  return nullptr;
}

Result<Form> walk(std::span<const std::uint8_t> data, std::uint64_t offset) {
  const std::uint64_t n = data.size();
  const std::uint8_t* d = data.data();
  // Offsets are 64-bit and data is far smaller, so these sums cannot wrap.
  if (offset > n || n - offset < 4) return past_end(offset);
  if (tag_at(d + offset) != FORM) {
    return fail(fmt::format("expected FORM at {:#x}, found {}", offset, tag_at(d + offset).str()));
  }
  if (n - offset < 8) return past_end(offset + 4);
  // The length counts from the type tag, after the first 8 bytes: at offset 0 a length of 20 puts
  // the blocks in bytes 12 to 27.
  const std::uint64_t end = offset + 8 + be32(d + offset + 4);
  if (n - offset < 12) return past_end(offset + 8);

  Form form;
  form.type = tag_at(d + offset + 8);
  std::uint64_t p = offset + 12;
  while (p < end) {
    if (p + 4 > n) return past_end(p);
    if (p + 8 > n) return past_end(p + 4);
    const Tag tag = tag_at(d + p);
    const std::uint64_t len = be32(d + p + 4);
    if (p + 8 + len > n) return fail(fmt::format("block {} at {:#x} runs past end", tag.str(), p));
    const std::uint8_t* payload = d + p + 8;
    if (tag == GZIP) {
      // The payload holds the inner tag, the unpacked size and then the MIO0 stream; these two
      // error offsets count from the payload's start.
      if (len < 4) return past_end(0);
      if (len < 8) return past_end(4);
      const Tag inner = tag_at(payload);
      const std::uint64_t declared = be32(payload + 4);
      auto out = mio0::decompress({payload + 8, std::size_t(len - 8)});
      if (!out) {
        return fail(std::move(out.error()).context(fmt::format("decompressing {} block at {:#x}", inner.str(), p)));
      }
      if (out->size() != declared) return fail(fmt::format("GZIP size mismatch at {:#x}", p));
      // Stored under the inner tag, so find sees the unpacked block and not GZIP.
      form.blocks.push_back(Block{inner, std::move(*out), declared, true});
    } else {
      form.blocks.push_back(Block{tag, std::vector<std::uint8_t>(payload, payload + len), len, false});
    }
    // The next header follows directly, with no padding after an odd length.
    p += 8 + len;
  }
  return form;
}

}  // namespace kelo_rom::form
