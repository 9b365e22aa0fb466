// Builds the demo ROM: deterministic, big-endian, laid out as demo/include/demo_rom_layout.h says.
//
//   demo_rom_builder <out-dir> [<seed-dir>]
// writes <out-dir>/demo.z64 (big-endian), demo.v64 (halfwords swapped), demo.n64 (words reversed)
// and demo.zip (demo.z64 deflated), and, when given a seed folder, the fuzz targets' seeds in its
// subfolders.
#include <zip.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelo_audio_data/vadpcm.h"
#include "mio0_encode.h"
#include "writer.h"

extern "C" {
#include "demo_rom_layout.h"
}

namespace fs = std::filesystem;
using namespace kelo_tools;

namespace {

// ---- pictures ------------------------------------------------------------------------------

Rgba checker(int x, int y) {
  // Integer division groups pixels into 4 x 4 squares, and the parity of the two square numbers
  // picks the colour: (5, 0) gives 1 + 0, so it is dark.
  const bool dark = ((x / 4) + (y / 4)) % 2;
  return dark ? Rgba{40, 60, 160, 255} : Rgba{230, 230, 240, 255};
}

Rgba glow(int x, int y) {
  const double dx = x - 31.5, dy = y - 31.5;
  const double d = std::sqrt(dx * dx + dy * dy) / 32.0;
  // The cut at d = 1 is needed because the squared term grows again beyond it. A corner 44.5
  // pixels from the centre has d of about 1.39 and would otherwise get an alpha near 39 instead of
  // 0.
  const int v = d >= 1.0 ? 0 : int(std::lround(255.0 * (1.0 - d) * (1.0 - d)));
  return {255, 255, 255, std::uint8_t(v)};
}

Rgba sky(int x, int y) {
  (void)x;
  // Green fits a byte up to y = 41, where it is 254; from row 42 on the conversion would wrap it
  // round to small values.
  return {std::uint8_t(40 + y * 4), std::uint8_t(90 + y * 4), 250, 255};
}

std::uint8_t stripe(int x, int y) { return std::uint8_t(((x + y) / 8) % 2 ? 0xE0 : 0x20); }

// Inside a rounded rectangle of the given size (corner radius r).
bool rounded(int x, int y, int w, int h, int r) {
  // Moves the point to the nearest corner centre, or leaves it unchanged along an axis where it
  // lies between them, so one distance test serves edges and corners alike. With w = 80 and r = 12
  // the centres are 12 and 67: x = 0 and x = 79 are both 12 away and still inside, while x = -1
  // and x = 80 are 13 away and rejected.
  const int cx = x < r ? r : x >= w - r ? w - r - 1 : x;
  const int cy = y < r ? r : y >= h - r ? h - r - 1 : y;
  const int dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= r * r;
}

Rgba disc(int x, int y, int size, Rgba c) {
  // The centre lies between pixels for even sizes: size 12 gives 5.5, so the disc is symmetric.
  // Pixel (0, 5) is about 5.52 away and kept, (0, 0) about 7.78 away and left blank.
  const double d = std::hypot(x - (size - 1) / 2.0, y - (size - 1) / 2.0);
  if (d > size / 2.0) return {};
  return c;
}

// The controller body: grey with darker grips, 80 x 77.
Rgba pad_body(int x, int y) {
  const bool body = rounded(x, y, 80, 40, 12);
  // Grips are tested in their own coordinates, shifted to their top left corner. They start at row
  // 30, ten rows above the body's lower edge, so they join it without a gap; the outer two end at
  // row 77, the picture's height.
  const bool left_grip = x >= 4 && x < 26 && y >= 30 && rounded(x - 4, y - 30, 22, 47, 10);
  const bool mid_grip = x >= 29 && x < 51 && y >= 30 && rounded(x - 29, y - 30, 22, 44, 10);
  const bool right_grip = x >= 54 && x < 76 && y >= 30 && rounded(x - 54, y - 30, 22, 47, 10);
  // The body is tested before the grips, so its lighter grey wins in the rows where they overlap.
  if (body) return {150, 150, 158, 255};
  if (left_grip || mid_grip || right_grip) return {120, 120, 128, 255};
  return {};
}

// The pixel function gets no size, so width and height in the spec must agree with the numbers
// written into that function.
struct Picture {
  UvbtSpec spec;
  Rgba (*pixel)(int, int);
};

Rgba stick_px(int x, int y) { return disc(x, y, 12, {90, 90, 96, 255}); }
Rgba cbutton_px(int x, int y) { return disc(x, y, 6, {230, 200, 40, 255}); }
Rgba abutton_px(int x, int y) { return disc(x, y, 8, {60, 90, 220, 255}); }
Rgba dpad_px(int x, int y) {
  const bool arm = (x >= 3 && x < 7) || (y >= 3 && y < 7);
  return arm ? Rgba{50, 50, 55, 255} : Rgba{};
}
Rgba shoulder_px(int x, int y) { return rounded(x, y, 16, 6, 2) ? Rgba{110, 110, 118, 255} : Rgba{}; }
Rgba z_px(int x, int y) { return rounded(x, y, 8, 12, 2) ? Rgba{100, 100, 108, 255} : Rgba{}; }
Rgba filler_px(int x, int y) { return {std::uint8_t(x * 60), std::uint8_t(y * 60), 128, 255}; }

// The UVBT files of the index, in table order; numbers 11, 12 and 22..27 are the controller art.
Picture index_picture(int number) {
  switch (number) {
    // Changing a size here means changing the pixel function too: 80 x 77 is also in pad_body, and
    // 12 is also the disc size in stick_px.
    case 11: return {{RGBA, 16, 80, 77, 32, 32}, pad_body};
    case 12: return {{RGBA, 32, 12, 12, 8, 8}, stick_px};
    case 22: return {{IA, 8, 6, 6, 8, 6}, cbutton_px};
    case 23: return {{IA, 16, 8, 8, 4, 8}, abutton_px};
    case 24: return {{I, 8, 10, 10, 10, 10}, dpad_px};
    case 25: return {{IA, 4, 16, 6, 16, 6}, shoulder_px};
    case 26: return {{IA, 4, 16, 6, 16, 6}, shoulder_px};
    case 27: return {{RGBA, 16, 8, 12, 8, 12}, z_px};
    // Numbers without artwork still yield a real picture, which keeps the numbers of the
    // controller art in place.
    default: return {{RGBA, 16, 4, 4, 4, 4}, filler_px};
  }
}

// ---- the resampler table -------------------------------------------------------------------

// 64 rows of 4 cubic (Catmull-Rom) coefficients in 1.15 fixed point, row r for the source fraction
// (r + 0.5) / 64; row 63 - r is row r reversed, exactly, and every row sums to about 0x7FFF.
Bytes resample_table() {
  std::int16_t rows[64][4];
  for (int r = 0; r < 32; ++r) {
    const double f = (r + 0.5) / 64.0, f2 = f * f, f3 = f2 * f;
    // Weights for the four neighbouring samples at fraction f. Row 0 has f = 1/128 and comes out
    // as -126, 32762, 132, -1, which adds up to 32767.
    const double w[4] = {(-f3 + 2 * f2 - f) / 2, (3 * f3 - 5 * f2 + 2) / 2, (-3 * f3 + 4 * f2 + f) / 2, (f3 - f2) / 2};
    // Scaling by 32767 rather than 32768 keeps a weight of 1.0 within int16.
    for (int t = 0; t < 4; ++t) rows[r][t] = std::int16_t(std::lround(w[t] * 32767.0));
  }
  // The upper half is copied from the finished lower half instead of being computed, so rounding
  // can't break the mirror symmetry. Row 63 becomes -1, 132, 32762, -126. The lower rows must be
  // filled first.
  for (int r = 32; r < 64; ++r)
    for (int t = 0; t < 4; ++t) rows[r][t] = rows[63 - r][3 - t];
  Bytes out;
  for (auto& row : rows)
    for (std::int16_t v : row) put16(out, std::uint16_t(v));
  return out;
}

// ---- the assets ----------------------------------------------------------------------------

struct Asset {
  const char* name;
  std::uint32_t offset;
  // Upper limit in bytes for what build returns; RomImage::place throws when it is exceeded.
  std::uint32_t slot;
  Bytes (*build)();
};

Bytes checker_tex() {
  return form("UVBT",
              {block("COMM", uvbt_comm({RGBA, 16, DEMO_ASSET_CHECKER_TEX_WIDTH, DEMO_ASSET_CHECKER_TEX_HEIGHT, 32, 32},
                                       checker))});
}

Bytes glow_tex() {
  return form(
      "UVBT",
      {gzip_block("COMM", uvbt_comm({IA, 8, DEMO_ASSET_GLOW_TEX_WIDTH, DEMO_ASSET_GLOW_TEX_HEIGHT, 32, 32}, glow))});
}

Bytes asset_pack() {
  Bytes texl;
  for (int y = 0; y < DEMO_ASSET_PACK_TEXL_HEIGHT; ++y)
    for (int x = 0; x < DEMO_ASSET_PACK_TEXL_WIDTH; ++x) put16(texl, encode_texel(RGBA, 16, sky(x, y)));
  const std::string title = DEMO_ROM_TITLE;
  Bytes text(title.begin(), title.end());
  // The terminating zero is part of the block, so its length is one more than the title's.
  text.push_back(0);
  return form("DEMO", {gzip_block("TEXL", texl), block("TEXT", text)});
}

Bytes stripes_mio0() {
  Bytes raw;
  for (int y = 0; y < DEMO_ASSET_STRIPES_HEIGHT; ++y)
    for (int x = 0; x < DEMO_ASSET_STRIPES_WIDTH; ++x) raw.push_back(stripe(x, y));
  // The compressed size depends on how well the pattern repeats, so a changed stripe or size has
  // to be checked against the slot, which place does at build time.
  return mio0_compress(raw);
}

Bytes resampler() { return resample_table(); }

// ---- the tune --------------------------------------------------------------------------------

// Eight predictors of order 2: none, and decaying resonators near the tune's pitches. Row 0 of a
// predictor weighs the second-last sample, row 1 the last one, for each of the 8 outputs.
std::vector<std::int16_t> tune_codebook() {
  // 8 predictors x 2 rows x 8 outputs make 128 entries. Predictor 0 stays all zero because the
  // loop below starts at 1.
  std::vector<std::int16_t> book(128, 0);
  const double pitches[7] = {523.25, 587.33, 659.26, 783.99, 880.0, 1046.5, 1567.98};
  for (int p = 1; p < 8; ++p) {
    const double w = 2 * M_PI * pitches[p - 1] / DEMO_TUNE_RATE, r = 0.995;
    // Recurrence of a decaying sine: next = a1 * last + a2 * second-last. With r below 1 the
    // response dies away instead of growing.
    const double a1 = 2 * r * std::cos(w), a2 = -r * r;
    // The recurrence is linear, so running it once from (1, 0) and once from (0, 1) gives the
    // weight of each past sample separately. Their weighted sum predicts all eight outputs without
    // needing the outputs in between.
    double y2 = 1, y1 = 0, z2 = 0, z1 = 1;  // responses to the second-last and the last sample
    for (int i = 0; i < 8; ++i) {
      const double y = a1 * y1 + a2 * y2, z = a1 * z1 + a2 * z2;
      // Weights are stored with 2048 standing for 1.0. The first entry of this row is a2 =
      // -0.990025, stored as -2028; the clamp keeps larger responses within int16.
      book[(p * 2 + 0) * 8 + i] = std::int16_t(std::lround(std::clamp(y * 2048, -32768.0, 32767.0)));
      book[(p * 2 + 1) * 8 + i] = std::int16_t(std::lround(std::clamp(z * 2048, -32768.0, 32767.0)));
      y2 = y1, y1 = y, z2 = z1, z1 = z;
    }
  }
  return book;
}

// A short melody of plucked notes: a sine with a soft second harmonic under an exponential decay.
std::vector<std::int16_t> tune_pcm() {
  const double notes[16] = {523.25, 659.26, 783.99, 1046.5, 880.0,  783.99, 659.26, 587.33,
                            523.25, 587.33, 659.26, 783.99, 659.26, 587.33, 523.25, 523.25};
  // The first 16 is samples per frame, the second the number of notes, so each note lasts
  // DEMO_TUNE_FRAMES samples. The division leaves no remainder, which keeps k below within 0..15.
  const int total = DEMO_TUNE_FRAMES * 16, per_note = total / 16;
  std::vector<std::int16_t> pcm(total);
  for (int n = 0; n < total; ++n) {
    const int k = n / per_note;
    const double t = double(n % per_note) / DEMO_TUNE_RATE;
    // The second factor ramps up from 0 to 1 over the first 2.5 ms (1/400 s), so a note starts
    // without a click; t restarts at 0 with each note.
    const double env = std::exp(-4.0 * t) * std::min(1.0, t * 400.0);
    const double w = 2 * M_PI * notes[k] * t;
    // The two sines add up to less than 1.25, so the peak stays under 13750 and the cast to int16
    // can't overflow.
    pcm[n] = std::int16_t(std::lround(11000.0 * env * (std::sin(w) + 0.25 * std::sin(2 * w))));
  }
  return pcm;
}

Bytes tune() {
  const auto book = tune_codebook();
  const auto pcm = tune_pcm();
  Bytes book_bytes, info, frames;
  // The file carries the same book that the encoder uses below, since frames can only be decoded
  // with the predictors they were encoded with.
  for (std::int16_t v : book) put16(book_bytes, std::uint16_t(v));
  put32(info, DEMO_TUNE_RATE);
  put32(info, DEMO_TUNE_FRAMES);
  // Lives outside the loop so that one history, starting as silence, is handed to the frames in
  // playing order; don't reset it per frame or reorder the calls.
  std::array<std::int16_t, 8> history{};
  // Order 2 and 8 predictors must match the layout tune_codebook fills.
  const kelo_audio_data::vadpcm::Codebook codebook{book, 2, 8};
  for (int f = 0; f < DEMO_TUNE_FRAMES; ++f) {
    const auto frame = kelo_audio_data::vadpcm::encode_frame(
        codebook, std::span<const std::int16_t, 16>(pcm.data() + 16 * f, 16), history);
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  return form("SNDS", {block("BOOK", book_bytes), block("INFO", info), block("ADPC", frames)});
}

// Each row: where its bytes go and how many they may take. Add a row (and its slot in
// demo_rom_layout.h) to add an asset.
const Asset ASSETS[] = {
    {"checker texture", DEMO_ASSET_CHECKER_TEX, DEMO_ASSET_CHECKER_TEX_SLOT, checker_tex},
    {"glow texture", DEMO_ASSET_GLOW_TEX, DEMO_ASSET_GLOW_TEX_SLOT, glow_tex},
    {"asset pack", DEMO_ASSET_PACK, DEMO_ASSET_PACK_SLOT, asset_pack},
    {"stripes", DEMO_ASSET_STRIPES_MIO0, DEMO_ASSET_STRIPES_MIO0_SLOT, stripes_mio0},
    {"resampler table", DEMO_ROM_RESAMPLE_TABLE, DEMO_ROM_RESAMPLE_TABLE_SIZE, resampler},
    {"tune", DEMO_ASSET_TUNE, DEMO_ASSET_TUNE_SLOT, tune},
};

// The file system index and its files: 28 UVBT pictures with one other file between 5 and 6, so
// that the reader's numbering counts UVBT entries only.
struct IndexFiles {
  Bytes index;
  Bytes files;
};

IndexFiles file_index() {
  Bytes table, files;
  // Table entries hold a tag and a size but no offset, so a file's position is the sum of the
  // sizes before it. Appending to both buffers in one step keeps their order the same.
  auto add = [&](const std::string& tag, const Bytes& file) {
    table.insert(table.end(), tag.begin(), tag.end());
    put32(table, std::uint32_t(file.size()));
    files.insert(files.end(), file.begin(), file.end());
  };
  for (int n = 0; n < 28; ++n) {
    const Picture p = index_picture(n);
    add("UVBT", form("UVBT", {block("COMM", uvbt_comm(p.spec, p.pixel))}));
    // Comes after picture 5, so picture 6 is table entry 7 while its UVBT number stays 6. A reader
    // must still add this file's size to find the later pictures.
    if (n == 5) add("TEXT", form("TEXT", {block("NAME", Bytes{'d', 'e', 'm', 'o', 0, 0, 0, 0})}));
  }
  return {form("TABL", {block("TABL", table)}), files};
}

// The ROM being built and the byte ranges already taken in it.
struct RomImage {
  // Starts as zeros, so gaps between the placed ranges have fixed contents.
  Bytes bytes = Bytes(DEMO_ROM_SIZE, 0);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> taken;  // [begin, end)

  // Copies data into the image only after the size and overlap checks have passed, so a rejected
  // asset leaves both the image and the taken list unchanged.
  void place(std::uint32_t offset, std::uint32_t limit, const Bytes& data, const char* what) {
    if (data.size() > limit || offset + data.size() > bytes.size()) {
      throw std::runtime_error(std::string(what) + " (" + std::to_string(data.size()) +
                               " bytes) outgrows its slot of " + std::to_string(limit) + " bytes");
    }
    const std::uint32_t end = offset + std::uint32_t(data.size());
    for (auto [b, e] : taken) {
      // Ends are exclusive, so ranges may touch: after the header's [0, 0x40) an asset starting at
      // 0x40 is accepted, one at 0x3F is not.
      if (offset < e && b < end) throw std::runtime_error(std::string(what) + " overlaps another asset");
    }
    taken.emplace_back(offset, end);
    std::memcpy(bytes.data() + offset, data.data(), data.size());
  }
};

Bytes build_rom() {
  RomImage rom;
  Bytes header;
  put32(header, 0x80371240);  // layout word
  put32(header, 0x0000000F);  // clock rate
  put32(header, 0x80000400);  // entry point
  put32(header, 0x00001449);  // release
  header.resize(0x20, 0);
  std::string name = DEMO_ROM_IMAGE_NAME;
  // Forces exactly 20 bytes, cutting a longer name or padding a shorter one, so the fields after
  // it keep their offsets: the name ends at 0x34.
  name.resize(20, ' ');
  header.insert(header.end(), name.begin(), name.end());
  // Zeros up to 0x3B; the five bytes pushed next then fill the header to exactly 0x40.
  header.resize(0x3B, 0);
  header.push_back('N');  // media
  header.push_back('Z');  // cartridge id
  header.push_back('D');
  header.push_back(DEMO_ROM_COUNTRY_CODE);
  header.push_back(0);  // version
  rom.place(0, 0x40, header, "header");

  // The order of the rows doesn't affect the image, because two assets can never share a byte.
  for (const Asset& a : ASSETS) rom.place(a.offset, a.slot, a.build(), a.name);
  const IndexFiles fs = file_index();
  // The index may use the space up to where the files begin, so its limit follows from the layout
  // constants.
  rom.place(DEMO_ROM_FILE_INDEX, DEMO_ROM_FILES - DEMO_ROM_FILE_INDEX, fs.index, "file index");
  rom.place(DEMO_ROM_FILES, DEMO_ROM_FILES_END - DEMO_ROM_FILES, fs.files, "index files");
  return rom.bytes;
}

// ---- output --------------------------------------------------------------------------------

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes swapped(const Bytes& rom, bool words) {
  Bytes out(rom);
  // Works on groups of four bytes and leaves a shorter tail as it is. 80 37 12 40 becomes 37 80 40
  // 12 with halfwords swapped and 40 12 37 80 with words reversed; a second pass restores the
  // input.
  for (std::size_t i = 0; i + 4 <= out.size(); i += 4) {
    if (words) {
      std::swap(out[i], out[i + 3]);
      std::swap(out[i + 1], out[i + 2]);
    } else {
      std::swap(out[i], out[i + 1]);
      std::swap(out[i + 2], out[i + 3]);
    }
  }
  return out;
}

// A zip holding the ROM as one member, deflated or stored, with a fixed time stamp.
Bytes zip_of(const Bytes& rom, const char* member, bool deflate = true) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!out) throw std::runtime_error("zip: cannot create buffer");
  // The archive takes over one reference to the buffer and drops it on close. This extra one keeps
  // the buffer alive for reading the result afterwards.
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error(std::string("zip: ") + zip_error_strerror(&err));
  // The source only points at the bytes of rom, without copying them, so rom must stay unchanged
  // until zip_close has run.
  zip_source_t* data = zip_source_buffer(za, rom.data(), rom.size(), 0);
  const zip_int64_t idx = zip_file_add(za, member, data, ZIP_FL_ENC_UTF_8);
  if (idx < 0) throw std::runtime_error(std::string("zip: ") + zip_strerror(za));
  zip_set_file_compression(za, zip_uint64_t(idx), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, deflate ? 9 : 0);
  zip_file_set_mtime(za, zip_uint64_t(idx), 946684800, 0);  // 2000-01-01
  // Compression and writing happen here, not in the calls above, so the buffer holds the finished
  // archive only from this point on.
  if (zip_close(za) != 0) throw std::runtime_error(std::string("zip: ") + zip_strerror(za));
  zip_source_open(out);
  // Seeking to the end and asking for the position gives the archive's size; the source is then
  // rewound before it is read.
  zip_source_seek(out, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  Bytes bytes(static_cast<std::size_t>(size));
  zip_source_read(out, bytes.data(), zip_uint64_t(size));
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

// Seeds: small, valid inputs of each fuzz target, cut from the built ROM.
void write_seeds(const fs::path& dir, const Bytes& rom) {
  auto put = [&](const char* target, const char* name, const Bytes& bytes) {
    fs::create_directories(dir / target);
    write_file(dir / target / name, bytes);
  };
  auto slice = [&](std::size_t at, std::size_t n) { return Bytes(rom.begin() + at, rom.begin() + at + n); };
  // A form starts with a 4-byte tag and a big-endian length that doesn't count these 8 bytes:
  // length bytes 00 00 01 20 give 0x120 + 8 = 296 bytes in total.
  auto form_len = [&](std::size_t at) {
    return std::size_t(8 + (std::uint32_t(rom[at + 4]) << 24 | std::uint32_t(rom[at + 5]) << 16 |
                            std::uint32_t(rom[at + 6]) << 8 | rom[at + 7]));
  };

  // 4096 is a multiple of four, so swapped reorders the whole piece.
  const Bytes head = slice(0, 4096);
  put("rom_check", "z64", head);
  put("rom_check", "v64", swapped(head, false));
  put("rom_check", "n64", swapped(head, true));
  put("rom_zip", "demo.zip", zip_of(head, "demo.z64"));
  put("rom_zip", "demo-stored.zip", zip_of(swapped(head, true), "Demo.N64", false));
  put("form", "checker", slice(DEMO_ASSET_CHECKER_TEX, form_len(DEMO_ASSET_CHECKER_TEX)));
  put("form", "glow", slice(DEMO_ASSET_GLOW_TEX, form_len(DEMO_ASSET_GLOW_TEX)));
  put("form", "pack", slice(DEMO_ASSET_PACK, form_len(DEMO_ASSET_PACK)));
  put("form", "index", slice(DEMO_ROM_FILE_INDEX, form_len(DEMO_ROM_FILE_INDEX)));
  put("uvbt", "checker", slice(DEMO_ASSET_CHECKER_TEX, form_len(DEMO_ASSET_CHECKER_TEX)));
  put("uvbt", "glow", slice(DEMO_ASSET_GLOW_TEX, form_len(DEMO_ASSET_GLOW_TEX)));
  put("uvbt", "body", slice(DEMO_ROM_FILES, 0x2000));
  // Runs from the index through the end of the files area, gap included, so the distance between
  // the two stays as in the ROM.
  put("pad_sprites", "index", slice(DEMO_ROM_FILE_INDEX, DEMO_ROM_FILES_END - DEMO_ROM_FILE_INDEX));
  // Takes the whole slot, so zeros follow the compressed stream wherever it is shorter than that.
  put("mio0", "stripes", slice(DEMO_ASSET_STRIPES_MIO0, DEMO_ASSET_STRIPES_MIO0_SLOT));
  Bytes text(rom.begin() + DEMO_ROM_FILES, rom.begin() + DEMO_ROM_FILES + 0x3000);
  put("mio0", "files", mio0_compress(text));
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means wrong usage, 1 a failed build or write.
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <out-dir> [<seed-dir>]\n", argv[0]);
    return 2;
  }
  try {
    const fs::path out = argv[1];
    fs::create_directories(out);
    // The ROM and the zip are both complete in memory before the first file is written, so an
    // asset that doesn't fit leaves earlier output files untouched.
    const Bytes rom = build_rom();
    const Bytes zip = zip_of(rom, "demo.z64");
    write_file(out / "demo.z64", rom);
    write_file(out / "demo.v64", swapped(rom, false));
    write_file(out / "demo.n64", swapped(rom, true));
    write_file(out / "demo.zip", zip);
    if (argc == 3) write_seeds(argv[2], rom);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo_rom_builder: %s\n", e.what());
    return 1;
  }
  return 0;
}
