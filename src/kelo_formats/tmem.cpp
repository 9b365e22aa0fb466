/*
 * Turns display-list words into typed commands and replays the texture ones on a model of texture
 * memory. Set commands only record state: the current image, a tile descriptor, a size record or
 * mode bits. A load then takes its texel size and row width from the image and its destination
 * from the tile, so both must be set first. decode_tile reads the bytes back through the
 * descriptor, the size record and othermode_h. Loads and decode_tile share one address scheme (XOR
 * 4 for swapped halves, 0x800 for the upper half), so a change on one side needs its match on the
 * other.
 */
#include "kelo_formats/tmem.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelo_formats {

std::string format_name(std::uint8_t format, std::uint8_t size) {
  static constexpr const char* NAMES[] = {"RGBA", "YUV", "CI", "IA", "I", "FMT?"};
  return fmt::format("{}{}", NAMES[std::min<std::uint8_t>(format, 5)], 4u << (size & 3));
}

Command decode_command(std::uint32_t w0, std::uint32_t w1) {
  auto u8 = [](std::uint32_t v) { return static_cast<std::uint8_t>(v); };
  auto u16 = [](std::uint32_t v) { return static_cast<std::uint16_t>(v); };
  switch (w0 >> 24) {
    // The count field holds one less than the count, so 0..15 gives 1..16 vertices.
    case 0x04: return cmd::Vtx{u8(((w0 >> 20) & 15) + 1), u8((w0 >> 16) & 15), w1};
    case 0xBF:
      // Vertex indices come multiplied by 10: w1 = 0x00000A14 has bytes 0, 10 and 20 and gives a =
      // 0, b = 1, c = 2.
      return cmd::Tri1{u8(((w1 >> 16) & 0xFF) / 10), u8(((w1 >> 8) & 0xFF) / 10), u8((w1 & 0xFF) / 10), u8(w1 >> 24)};
    case 0x01: return cmd::Mtx{u8((w0 >> 16) & 0xFF), w1};
    case 0xBD: return cmd::PopMtx{};
    case 0x06: return cmd::Dl{((w0 >> 16) & 0xFF) != 0, w1};
    case 0xB7: return cmd::SetGeometryMode{w1};
    case 0xB6: return cmd::ClearGeometryMode{w1};
    case 0xBB:
      return cmd::Texture{u8((w0 >> 11) & 7), u8((w0 >> 8) & 7), (w0 & 0xFF) != 0, u16(w1 >> 16), u16(w1 & 0xFFFF)};
    case 0xFD: return decode_settimg(w0, w1);
    case 0xF5: return decode_settile(w0, w1);
    case 0xF3: return decode_loadblock(w0, w1);
    case 0xF4: return decode_loadtile(w0, w1);
    case 0xF0: return decode_loadtlut(w0, w1);
    case 0xF2: return decode_settilesize(w0, w1);
    case 0xBA: return cmd::SetOtherModeH{u8((w0 >> 8) & 0xFF), u8(w0 & 0xFF), w1};
    case 0xB9: return cmd::SetOtherModeL{u8((w0 >> 8) & 0xFF), u8(w0 & 0xFF), w1};
    case 0xFC: return cmd::SetCombine{w0, w1};
    case 0xFA:
      return cmd::SetPrimColor{u8((w0 >> 8) & 0xFF), u8(w0 & 0xFF), u8(w1 >> 24), u8(w1 >> 16), u8(w1 >> 8), u8(w1)};
    case 0xFB: return cmd::SetEnvColor{u8(w1 >> 24), u8(w1 >> 16), u8(w1 >> 8), u8(w1)};
    case 0xE6: return cmd::LoadSync{};
    case 0xE7: return cmd::PipeSync{};
    case 0xE8: return cmd::TileSync{};
    case 0xB8: return cmd::EndDl{};
    default: return cmd::Unknown{w0, w1};
  }
}

Mat4 fixed_matrix(std::span<const std::uint8_t, 64> b) {
  Mat4 m{};
  for (int i = 0; i < 16; ++i) {
    const std::uint32_t whole = static_cast<std::uint32_t>(b[2 * i] << 8 | b[2 * i + 1]);
    const std::uint32_t frac = static_cast<std::uint32_t>(b[32 + 2 * i] << 8 | b[33 + 2 * i]);
    // The sign appears only once both halves are joined: whole 0xFFFF with frac 0x8000 is
    // 0xFFFF8000, or -32768, which gives -0.5. The division in double is exact, so the only
    // rounding is the one to float.
    const auto v = static_cast<std::int32_t>(whole << 16 | frac);
    m[i / 4][i % 4] = static_cast<float>(static_cast<double>(v) / 65536.0);
  }
  return m;
}

namespace tmem {

// Counting starts at 1 because revision 0 stands for the initial zeros. Relaxed order is enough:
// callers need distinct numbers, not an ordering of other memory.
std::uint64_t next_revision() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// Byte i of the image, zero past its end.
inline std::uint8_t at(std::span<const std::uint8_t> src, std::size_t i) { return i < src.size() ? src[i] : 0; }

// Writes v at b and notes whether the byte changed.
inline void put(std::uint8_t& b, std::uint8_t v, bool& changed) {
  changed |= b != v;
  b = v;
}

// Copies the top three bits into the low ones so that the range ends meet: 0 stays 0, 16 becomes
// 132 and 31 becomes 255.
inline std::uint8_t expand5(unsigned c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); }

// Five bits each of red, green and blue, then one alpha bit; 0xF801 gives 255, 0, 0, 255. v must
// fit in 16 bits, as red is taken without a mask.
inline std::array<std::uint8_t, 4> rgba16(unsigned v) {
  return {expand5(v >> 11), expand5((v >> 6) & 31), expand5((v >> 1) & 31), static_cast<std::uint8_t>(v & 1 ? 255 : 0)};
}

// Three bits of intensity and one of alpha. For n = 11, i3 is 5 and its bits repeat to 160 | 20 |
// 2 = 182, with alpha 255.
inline std::array<std::uint8_t, 4> ia4(unsigned n) {
  const unsigned i3 = n >> 1;
  const auto i = static_cast<std::uint8_t>((i3 << 5) | (i3 << 2) | (i3 >> 1));
  return {i, i, i, static_cast<std::uint8_t>(n & 1 ? 255 : 0)};
}

// Multiplying by 17 repeats a nibble in both halves of the byte, so 0xA3 gives intensity 170 and
// alpha 51.
inline std::array<std::uint8_t, 4> ia8(unsigned v) {
  const auto i = static_cast<std::uint8_t>((v >> 4) * 17);
  const auto a = static_cast<std::uint8_t>((v & 15) * 17);
  return {i, i, i, a};
}

inline std::array<std::uint8_t, 4> i4(unsigned n) {
  const auto v = static_cast<std::uint8_t>(n * 17);
  return {v, v, v, v};
}

}  // namespace

std::optional<std::string> Tmem::execute(const Command& command, ImageBytes image_bytes) {
  if (const auto* c = std::get_if<cmd::SetTImg>(&command)) {
    set_image(*c);
    return std::nullopt;
  }
  if (const auto* c = std::get_if<cmd::SetTile>(&command)) {
    set_tile(*c);
    return std::nullopt;
  }
  if (const auto* c = std::get_if<cmd::SetTileSize>(&command)) {
    set_tile_size(*c);
    return std::nullopt;
  }
  if (const auto* c = std::get_if<cmd::SetOtherModeH>(&command)) {
    // Selects length bits from shift upwards: shift 14 and length 2 give 0xC000, the TLUT bits
    // decode_tile reads. The 64-bit type lets a length of 32 cover the whole register, where a
    // 32-bit shift by 32 would be undefined.
    const std::uint64_t mask = (~(~std::uint64_t{0} << (c->length & 63))) << (c->shift & 63);
    // The XOR pair takes the masked bits from data and keeps the others. data is not shifted, so
    // its bits must already be in their final position.
    othermode_h ^= static_cast<std::uint32_t>((c->data ^ othermode_h) & mask);
    return std::nullopt;
  }
  if (!is_load(command)) return std::nullopt;

  // Size 255 cannot come from a decoded command, whose size field has two bits, so it marks the
  // missing image. This is tested before the bytes so that the two causes get different messages.
  if (image.size == 255) return std::string("texture load before SetTImg");
  if (!image_bytes) return fmt::format("SetTImg #{} (addr {:#x}) not resolvable", image.serial, image.address);
  if (const auto* c = std::get_if<cmd::LoadBlock>(&command)) return load_block(*c, *image_bytes);
  if (const auto* c = std::get_if<cmd::LoadTile>(&command)) return load_tile(*c, *image_bytes);
  return load_tlut(std::get<cmd::LoadTLUT>(command), *image_bytes);
}

std::optional<std::string> Tmem::load_command(std::uint32_t w0, std::uint32_t w1, std::span<const std::uint8_t> src) {
  if (image.size == 255) return std::string("texture load before SetTImg");
  switch (w0 >> 24) {
    case 0xF3: return load_block(decode_loadblock(w0, w1), src);
    case 0xF4: return load_tile(decode_loadtile(w0, w1), src);
    case 0xF0: return load_tlut(decode_loadtlut(w0, w1), src);
    default: return std::nullopt;
  }
}

std::optional<std::string> Tmem::load_block(const cmd::LoadBlock& c, std::span<const std::uint8_t> src) {
  std::array<std::uint8_t, 4096>& mem = bytes.raw();
  const TileDescriptor& tile = tiles[c.tile & 7];
  if (!tile.is_set()) return std::string("LoadBlock with unset tile");
  if (c.lrs < c.uls) return std::string("LoadBlock lrs < uls");
  const unsigned s = image.size;
  // Texel offset to bytes by way of bits. Here ult and uls are whole texels: width 32, ult 1, uls
  // 4 at 16 bits is 36 << 4 = 576 bits, or byte 72.
  const std::size_t source = ((std::size_t{image.width} * c.ult + c.uls) << (s + 2)) >> 3;
  const std::size_t n = std::size_t{c.lrs} - c.uls + 1;
  const std::size_t t = tile.tmem;
  bool changed = false;
  if (s == SIZ_32B) {
    for (std::size_t i = 0; i < n; ++i) {
      // Each half of memory takes two bytes per texel, so d steps by 2 and wraps within the lower
      // 2 KiB; the blue/alpha pair goes to the same offset plus 0x800.
      std::size_t d = (8 * t + 2 * i) & 0x7FE;
      // i / 2 is the 64-bit source word that holds the texel, since two 4-byte texels fill one.
      // Toggling bit 2 of d moves the pair to the other 32-bit half.
      if (((i / 2) * c.dxt) & 0x800) d ^= 4;
      const std::size_t p = source + 4 * i;
      put(mem[d], at(src, p), changed);
      put(mem[d + 1], at(src, p + 1), changed);
      put(mem[0x800 + d], at(src, p + 2), changed);
      put(mem[0x801 + d], at(src, p + 3), changed);
    }
    if (changed) bytes.set_revision(next_revision());
    return std::nullopt;
  }
  const std::size_t bits = n << (s + 2);
  // Rounds up, and the last word is written in full: five 16-bit texels are 80 bits and fill two
  // words, the spare bytes coming from the source too.
  const std::size_t words = (bits + 63) / 64;
  // The dxt counter is 16 bits wide: word w is swapped when bit 11 of w * dxt (mod 2^16) is set.
  std::uint16_t odd = 0;
  // With dxt 256 the count reaches 0x800 at word 8, so words 0..7 stay as they are, 8..15 are
  // swapped, and so on: rows of 8 words.
  const std::uint16_t dxt = c.dxt;
  std::uint64_t diff = 0;
  std::uint8_t* const tmem_words = mem.data();
  // Must run once for each word in rising order, because every call advances odd.
  auto put_word = [&](std::size_t w, std::uint64_t v) {
    // v holds the word in memory order; swapping its 32-bit halves is a rotation by 32 either way
    if (odd & 0x800) v = v << 32 | v >> 32;
    std::uint8_t* dst = tmem_words + 8 * ((t + w) & 511);
    std::uint64_t old;
    std::memcpy(&old, dst, 8);
    diff |= old ^ v;
    std::memcpy(dst, &v, 8);
    odd = static_cast<std::uint16_t>(odd + dxt);
  };
  // the words that lie wholly inside the source, then the rest byte by byte (zeros past its end)
  const std::size_t whole = source < src.size() ? std::min(words, (src.size() - source) / 8) : 0;
  std::size_t w = 0;
#if defined(__SSE2__)
  // Two words at a time while TMEM does not wrap between them: each 64-bit lane gets its halves
  // exchanged where its own dxt count says so, exactly as put_word does.
  // lane masks by (second word swapped) << 1 | (first word swapped)
  alignas(16) static constexpr std::uint64_t SWAP_MASKS[4][2] = {{0, 0}, {~0ull, 0}, {0, ~0ull}, {~0ull, ~0ull}};
  __m128i lanes_diff = _mm_setzero_si128();
  // At word 511 a 16-byte store would run past the array, so the loop ends there for good and
  // put_word, which wraps for each word, does the rest. With t = 509 one pair is stored at 509 and
  // 510, and then it stops.
  for (; w + 2 <= whole && ((t + w) & 511) != 511; w += 2) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src.data() + source + 8 * w));
    const auto odd_next = static_cast<std::uint16_t>(odd + dxt);
    // Bit 11 of each count becomes one index bit: odd supplies bit 0 and odd_next bit 1.
    const __m128i swap =
        _mm_load_si128(reinterpret_cast<const __m128i*>(SWAP_MASKS[(odd >> 11 & 1) | (odd_next >> 10 & 2)]));
    // Exchanges the 32-bit halves inside each lane, element order 1, 0, 3, 2; the mask then picks
    // this or the plain form for each lane.
    const __m128i swapped = _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128i x = _mm_or_si128(_mm_and_si128(swap, swapped), _mm_andnot_si128(swap, v));
    auto* dst = reinterpret_cast<__m128i*>(tmem_words + 8 * ((t + w) & 511));
    // The old bytes have to be read before the store below replaces them.
    lanes_diff = _mm_or_si128(lanes_diff, _mm_xor_si128(_mm_loadu_si128(dst), x));
    _mm_storeu_si128(dst, x);
    odd = static_cast<std::uint16_t>(odd_next + dxt);
  }
  // 0xFFFF means all 16 accumulated bytes are zero. The loops below only OR into diff, so a change
  // found here is kept.
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(lanes_diff, _mm_setzero_si128())) != 0xFFFF) diff = 1;
#endif
  for (; w < whole; ++w) {
    std::uint64_t v;
    std::memcpy(&v, src.data() + source + 8 * w, 8);
    put_word(w, v);
  }
  for (; w < words; ++w) {
    std::uint8_t word[8];
    for (std::size_t k = 0; k < 8; ++k) word[k] = at(src, source + 8 * w + k);
    std::uint64_t v;
    std::memcpy(&v, word, 8);
    put_word(w, v);
  }
  changed = diff != 0;
  if (changed) bytes.set_revision(next_revision());
  return std::nullopt;
}

std::optional<std::string> Tmem::load_tile(const cmd::LoadTile& c, std::span<const std::uint8_t> src) {
  std::array<std::uint8_t, 4096>& mem = bytes.raw();
  const TileDescriptor& tile = tiles[c.tile & 7];
  if (!tile.is_set()) return std::string("LoadTile with unset tile");
  // Stored before the empty-rectangle test, so the tile's size changes even when no texel is
  // copied.
  sizes[c.tile & 7] = TileSize{true, c.uls, c.ult, c.lrs, c.lrt};
  // Drops the two fraction bits: lrs 124 is texel 31. The ends are inclusive.
  const std::size_t t0 = c.ult >> 2, t1 = c.lrt >> 2, s0 = c.uls >> 2, s1 = c.lrs >> 2;
  if (t0 > t1 || s1 < s0) return std::nullopt;
  const unsigned s = image.size;
  const std::size_t width = image.width;
  const std::size_t line = tile.line, t = tile.tmem;
  bool changed = false;
  for (std::size_t r = 0; r <= t1 - t0; ++r) {
    // Parity counts from the first row loaded, not from the row in the image, to match
    // decode_tile, which counts from the tile's start.
    const std::size_t odd = (r & 1) ? 4 : 0;
    if (s == SIZ_32B) {
      for (std::size_t x = 0; x <= s1 - s0; ++x) {
        const std::size_t p = ((t0 + r) * width + s0 + x) * 4;
        const std::size_t d = ((8 * t + 8 * r * line + 2 * x) & 0x7FE) ^ odd;
        put(mem[d], at(src, p), changed);
        put(mem[d + 1], at(src, p + 1), changed);
        put(mem[0x800 + d], at(src, p + 2), changed);
        put(mem[0x801 + d], at(src, p + 3), changed);
      }
      continue;
    }
    // Rounds up to whole bytes: five 4-bit texels are 20 bits and copy 3 bytes.
    const std::size_t row_bytes = (((s1 - s0 + 1) << (s + 2)) + 7) / 8;
    const std::size_t p = (((t0 + r) * width + s0) << (s + 2)) >> 3;
    for (std::size_t j = 0; j < row_bytes; ++j) {
      const std::size_t word = (t + r * line + j / 8) & 511;
      put(mem[8 * word + ((j % 8) ^ odd)], at(src, p + j), changed);
    }
  }
  if (changed) bytes.set_revision(next_revision());
  return std::nullopt;
}

std::optional<std::string> Tmem::load_tlut(const cmd::LoadTLUT& c, std::span<const std::uint8_t> src) {
  std::array<std::uint8_t, 4096>& mem = bytes.raw();
  const TileDescriptor& tile = tiles[c.tile & 7];
  if (!tile.is_set()) return std::string("LoadTLUT with unset tile");
  const std::size_t t = tile.tmem;
  bool changed = false;
  for (std::size_t i = 0; i < c.count; ++i) {
    const std::uint8_t b0 = at(src, 2 * i), b1 = at(src, 2 * i + 1);
    // One entry takes a whole 64-bit word. Both terms are multiples of 8, so the wrapped offset
    // leaves room for all eight bytes.
    std::uint8_t* dst = mem.data() + ((8 * t + 8 * i) & 0xFFF);
    for (int k = 0; k < 4; ++k) {
      put(dst[2 * k], b0, changed);
      put(dst[2 * k + 1], b1, changed);
    }
  }
  if (changed) bytes.set_revision(next_revision());
  return std::nullopt;
}

kelo::Result<TextureImage> Tmem::decode_tile(std::uint8_t tile_index) const {
  const unsigned ti = tile_index & 7;
  const TileDescriptor& tile = tiles[ti];
  const TileSize& size = sizes[ti];
  if (!tile.is_set() || !size.set) return kelo::unexpected(fmt::format("tile {} not fully set up", ti));
  // From here on the palette rule overrides the descriptor: an RGBA tile of 4 or 8 bits with the
  // TLUT enabled takes the CI paths below.
  const std::uint8_t fmt_code =
      indexes_palette(tile, othermode_h) ? std::uint8_t{FMT_CI} : std::min<std::uint8_t>(tile.format, 5);
  const unsigned pair = unsigned{fmt_code} << 2 | (tile.size & 3);
  constexpr auto P = [](unsigned f, unsigned s) { return f << 2 | s; };
  // Rejecting unsupported pairs before the allocation also lets the inner switch treat its default
  // as CI4. A format added here needs its own case there.
  switch (pair) {
    case P(FMT_RGBA, SIZ_16B):
    case P(FMT_RGBA, SIZ_32B):
    case P(FMT_IA, SIZ_16B):
    case P(FMT_IA, SIZ_8B):
    case P(FMT_IA, SIZ_4B):
    case P(FMT_I, SIZ_8B):
    case P(FMT_I, SIZ_4B):
    case P(FMT_CI, SIZ_8B):
    case P(FMT_CI, SIZ_4B): break;
    default:
      return kelo::unexpected(
          fmt::format("unsupported texel format {} on tile {}", format_name(fmt_code, tile.size), ti));
  }
  // Signed, so that a lower end before the upper one gives a negative value, which is clamped to a
  // single texel. uls 0 and lrs 124 give a width of 32.
  const int ds = int{size.lrs} - int{size.uls}, dt = int{size.lrt} - int{size.ult};
  const std::uint32_t width = static_cast<std::uint32_t>(std::max(ds, 0) >> 2) + 1;
  const std::uint32_t height = static_cast<std::uint32_t>(std::max(dt, 0) >> 2) + 1;
  TextureImage out;
  out.width = width;
  out.height = height;
  out.rgba.resize(std::size_t{width} * height * 4);
  const unsigned tlut = (othermode_h >> 14) & 3;
  // Reads the first of the four copies load_tlut writes; entry 16 lies at 0x880. With tlut 0 or 1
  // no palette is read and the index itself becomes grey and alpha.
  auto palette = [&](unsigned k) -> std::array<std::uint8_t, 4> {
    const std::size_t e = 0x800 + 8 * std::size_t{k};
    if (tlut == 2) return rgba16(unsigned{bytes[e]} << 8 | bytes[e + 1]);
    if (tlut == 3) return {bytes[e], bytes[e], bytes[e], bytes[e + 1]};
    const auto v = static_cast<std::uint8_t>(k);
    return {v, v, v, v};
  };
  std::uint8_t* dst = out.rgba.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t base = 8 * (std::size_t{y} * tile.line + tile.tmem);
    const std::size_t odd = (y & 1) ? 4 : 0;
    auto nibble = [&](std::uint32_t x) -> unsigned {
      // Wraps first and swaps after; the XOR touches only bit 2, so the address stays in range.
      // The even texel is the high nibble.
      const std::uint8_t b = bytes[((base + x / 2) & 0xFFF) ^ odd];
      return (x & 1) ? (b & 15u) : (b >> 4);
    };
    for (std::uint32_t x = 0; x < width; ++x, dst += 4) {
      std::array<std::uint8_t, 4> px;
      switch (pair) {
        case P(FMT_RGBA, SIZ_16B): {
          const std::size_t a = ((base + 2 * x) & 0xFFE) ^ odd;
          px = rgba16(unsigned{bytes[a]} << 8 | bytes[a + 1]);
          break;
        }
        case P(FMT_RGBA, SIZ_32B): {
          const std::size_t d = ((base + 2 * x) & 0x7FE) ^ odd;
          px = {bytes[d], bytes[d + 1], bytes[0x800 + d], bytes[0x801 + d]};
          break;
        }
        case P(FMT_IA, SIZ_16B): {
          const std::size_t a = ((base + 2 * x) & 0xFFE) ^ odd;
          px = {bytes[a], bytes[a], bytes[a], bytes[a + 1]};
          break;
        }
        case P(FMT_IA, SIZ_8B): px = ia8(bytes[((base + x) & 0xFFF) ^ odd]); break;
        case P(FMT_IA, SIZ_4B): px = ia4(nibble(x)); break;
        case P(FMT_I, SIZ_8B): {
          const std::uint8_t v = bytes[((base + x) & 0xFFF) ^ odd];
          px = {v, v, v, v};
          break;
        }
        case P(FMT_I, SIZ_4B): px = i4(nibble(x)); break;
        case P(FMT_CI, SIZ_8B): px = palette(bytes[((base + x) & 0xFFF) ^ odd]); break;
        // The descriptor's palette picks a bank of 16 entries: nibble 3 with palette 2 is entry
        // 35.
        default: px = palette((nibble(x) + 16u * tile.palette) & 0xFF); break;  // CI4
      }
      std::memcpy(dst, px.data(), 4);
    }
  }
  return out;
}

// Linear bytes have no swapped lines and no split halves, so 32-bit texels are read as four bytes
// in a row. The whole texel must lie inside bytes, otherwise an error is returned.
kelo::Result<std::array<std::uint8_t, 4>> texel_rgba(std::uint8_t format, std::uint8_t size,
                                                     std::span<const std::uint8_t> bytes, std::size_t index) {
  auto past_end = [&]() {
    return kelo::unexpected(fmt::format("texel {} past the end of {} bytes", index, bytes.size()));
  };
  const std::uint8_t f = std::min<std::uint8_t>(format, 5);
  // Does no range check of its own; callers compare index / 2 with the length first.
  auto nibble = [&](std::size_t i) -> unsigned {
    const std::uint8_t b = bytes[i / 2];
    return (i & 1) ? (b & 15u) : (b >> 4);
  };
  if (f == FMT_RGBA && size == SIZ_16B) {
    if (2 * index + 2 > bytes.size()) return past_end();
    return rgba16(unsigned{bytes[2 * index]} << 8 | bytes[2 * index + 1]);
  }
  if (f == FMT_RGBA && size == SIZ_32B) {
    if (4 * index + 4 > bytes.size()) return past_end();
    return std::array<std::uint8_t, 4>{bytes[4 * index], bytes[4 * index + 1], bytes[4 * index + 2],
                                       bytes[4 * index + 3]};
  }
  if (f == FMT_IA && size == SIZ_16B) {
    if (2 * index + 2 > bytes.size()) return past_end();
    const std::uint8_t i = bytes[2 * index], a = bytes[2 * index + 1];
    return std::array<std::uint8_t, 4>{i, i, i, a};
  }
  if ((f == FMT_IA || f == FMT_I) && size == SIZ_8B) {
    if (index >= bytes.size()) return past_end();
    const std::uint8_t v = bytes[index];
    if (f == FMT_IA) return ia8(v);
    return std::array<std::uint8_t, 4>{v, v, v, v};
  }
  if ((f == FMT_IA || f == FMT_I) && size == SIZ_4B) {
    if (index / 2 >= bytes.size()) return past_end();
    return f == FMT_IA ? ia4(nibble(index)) : i4(nibble(index));
  }
  // CI and YUV end here as well, since no palette is passed in and no conversion is done.
  return kelo::unexpected(fmt::format("unsupported texel format {}", format_name(f, size)));
}

}  // namespace tmem
}  // namespace kelo_formats
