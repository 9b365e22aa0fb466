/*
 * Compresses a byte buffer into a MIO0 stream with a greedy search for repeats. At each position a
 * hash of the next three bytes leads to earlier positions, newest first, and the longest match
 * found becomes a back reference, otherwise the byte is kept as a literal. Flag bits, references
 * and literals are collected separately, then written behind a header that gives their offsets.
 * The same input always yields the same output.
 */
#include "mio0_encode.h"

#include <algorithm>
#include <array>

namespace kelo_tools {
namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v >> 24));
  out.push_back(std::uint8_t(v >> 16));
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}

void align4(std::vector<std::uint8_t>& out) {
  while (out.size() % 4) out.push_back(0);
}

constexpr std::size_t WINDOW = 4096;
constexpr std::size_t MIN_MATCH = 3;
// The length field has 4 bits and stores length - 3, so 15 + 3 = 18 is the longest match.
constexpr std::size_t MAX_MATCH = 18;
constexpr int HASH_BITS = 15;
constexpr int MAX_CHAIN = 256;

std::uint32_t hash3(const std::uint8_t* p) {
  return ((std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]) * 2654435761u) >> (32 - HASH_BITS);
}

}  // namespace

std::vector<std::uint8_t> mio0_compress(std::span<const std::uint8_t> data) {
  const std::size_t n = data.size();
  const std::uint8_t* d = data.data();
  std::vector<std::uint32_t> layout;  // bits, most significant first
  std::uint32_t word = 0;
  int bits = 0;
  std::vector<std::uint8_t> backrefs, literals;
  auto push_bit = [&](bool literal) {
    word = (word << 1) | (literal ? 1u : 0u);
    if (++bits == 32) {
      layout.push_back(word);
      word = 0;
      bits = 0;
    }
  };

  // Hash chains over positions: head[h] is the latest position with hash h, prev[i] the one before i.
  std::vector<std::int64_t> head(std::size_t(1) << HASH_BITS, -1);
  std::vector<std::int64_t> prev(n, -1);
  auto insert = [&](std::size_t i) {
    if (i + MIN_MATCH > n) return;
    const std::uint32_t h = hash3(d + i);
    prev[i] = head[h];
    head[h] = std::int64_t(i);
  };

  std::size_t i = 0;
  while (i < n) {
    std::size_t best_len = 0, best_dist = 0;
    if (i + MIN_MATCH <= n) {
      const std::size_t limit = std::min(MAX_MATCH, n - i);
      int chain = 0;
      for (std::int64_t c = head[hash3(d + i)]; c >= 0 && chain < MAX_CHAIN; c = prev[c], ++chain) {
        const std::size_t dist = i - std::size_t(c);
        // Positions along a chain only decrease, so all later candidates are even further away.
        if (dist > WINDOW) break;
        std::size_t len = 0;
        while (len < limit && d[std::size_t(c) + len] == d[i + len]) ++len;
        if (len > best_len) {
          best_len = len;
          best_dist = dist;
          if (len == limit) break;
        }
      }
    }
    if (best_len >= MIN_MATCH) {
      push_bit(false);
      // Length 5 at distance 10 becomes 2 << 12 | 9 = 0x2009, stored as 20 09.
      const std::uint32_t v = std::uint32_t(best_len - 3) << 12 | std::uint32_t(best_dist - 1);
      backrefs.push_back(std::uint8_t(v >> 8));
      backrefs.push_back(std::uint8_t(v));
      for (std::size_t k = 0; k < best_len; ++k) insert(i + k);
      i += best_len;
    } else {
      push_bit(true);
      literals.push_back(d[i]);
      insert(i);
      ++i;
    }
  }
  // Left-aligns the unfinished word: 5 flags are shifted by 27. The test also avoids a shift by
  // 32, which is undefined.
  if (bits) layout.push_back(word << (32 - bits));

  std::vector<std::uint8_t> out;
  out.reserve(16 + 4 * layout.size() + backrefs.size() + literals.size() + 8);
  for (char c : {'M', 'I', 'O', '0'}) out.push_back(std::uint8_t(c));
  put32(out, std::uint32_t(n));
  const std::size_t backref_at = 16 + 4 * layout.size();
  // Must agree with the padding align4 adds below: one layout word and three references give 20 +
  // 6 = 26, rounded up to 28.
  const std::size_t literal_at = (backref_at + backrefs.size() + 3) & ~std::size_t(3);
  put32(out, std::uint32_t(backref_at));
  put32(out, std::uint32_t(literal_at));
  for (std::uint32_t w : layout) put32(out, w);
  out.insert(out.end(), backrefs.begin(), backrefs.end());
  align4(out);
  out.insert(out.end(), literals.begin(), literals.end());
  align4(out);
  return out;
}

}  // namespace kelo_tools
