// The display-list interpreter: one graphics task's F3D display list into a `DrawList`.
//
// No console processor is emulated: commands are decoded and applied to the interpreter's state,
// geometry is transformed on the CPU into screen-space vertices, and every primitive is handed to the
// draw-state builder and the draw merger. All reads of game memory go through `GuestMemory`.
// The interpreter runs on the game thread; a finished `DrawList` is immutable and shared.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelo_formats/tmem.h"
#include "kelo_gfx/draw.h"
#include "kelo_gfx/matrix.h"
#include "kelo_gfx/memory.h"
#include "kelo_gfx/texture.h"

namespace kelo_gfx {

// The result of one task: vertices, draws, and the textures and mip chains the draws reference.
struct DrawList {
  std::vector<Vertex> vertices;
  std::vector<Draw> draws;
  std::unordered_map<std::uint64_t, texture::SharedImage> textures;
  std::unordered_map<std::uint64_t, std::shared_ptr<const std::vector<std::uint64_t>>> chains;
};

// Appends the command list of a pixel fill (one G_FILLRECT per pixel index inside 320 x 240) to
// bytes, padded to a multiple of 8 first, and returns its start offset.
std::uint32_t pixel_fill_list(std::vector<std::uint8_t>& bytes, std::uint32_t framebuffer,
                              std::span<const std::uint32_t> indices, std::uint16_t colour);

namespace interp {

using kelo_formats::tmem::TileDescriptor;
using kelo_formats::tmem::TileSize;

inline constexpr std::uint64_t COMMAND_LIMIT = 4'000'000;
inline constexpr std::size_t DL_DEPTH = 10;

// Geometry-mode bits.
inline constexpr std::uint32_t GM_ZBUFFER = 0x1;
inline constexpr std::uint32_t GM_SHADING_SMOOTH = 0x200;
inline constexpr std::uint32_t GM_CULL_FRONT = 0x1000;
inline constexpr std::uint32_t GM_CULL_BACK = 0x2000;
inline constexpr std::uint32_t GM_CULL_BOTH = 0x3000;
inline constexpr std::uint32_t GM_FOG = 0x10000;
inline constexpr std::uint32_t GM_LIGHTING = 0x20000;
inline constexpr std::uint32_t GM_TEXTURE_GEN = 0x40000;

// The display-list opcodes (the top byte of a command's first word) this interpreter knows, named as
// their G_ macros less the prefix (the demo game's headers, which some tests include, define those).
namespace gbi {
inline constexpr std::uint8_t SPNOOP = 0x00;
inline constexpr std::uint8_t MTX = 0x01;
inline constexpr std::uint8_t MOVEMEM = 0x03;
inline constexpr std::uint8_t VTX = 0x04;
inline constexpr std::uint8_t DL = 0x06;
inline constexpr std::uint8_t RDPHALF_CONT = 0xB2;
inline constexpr std::uint8_t RDPHALF_2 = 0xB3;
inline constexpr std::uint8_t RDPHALF_1 = 0xB4;
inline constexpr std::uint8_t LINE3D = 0xB5;
inline constexpr std::uint8_t CLEARGEOMETRYMODE = 0xB6;
inline constexpr std::uint8_t SETGEOMETRYMODE = 0xB7;
inline constexpr std::uint8_t ENDDL = 0xB8;
inline constexpr std::uint8_t SETOTHERMODE_L = 0xB9;
inline constexpr std::uint8_t SETOTHERMODE_H = 0xBA;
inline constexpr std::uint8_t TEXTURE = 0xBB;
inline constexpr std::uint8_t MOVEWORD = 0xBC;
inline constexpr std::uint8_t POPMTX = 0xBD;
inline constexpr std::uint8_t CULLDL = 0xBE;
inline constexpr std::uint8_t TRI1 = 0xBF;
inline constexpr std::uint8_t NOOP = 0xC0;
inline constexpr std::uint8_t TEXRECT = 0xE4;
inline constexpr std::uint8_t TEXRECTFLIP = 0xE5;
inline constexpr std::uint8_t RDPLOADSYNC = 0xE6;
inline constexpr std::uint8_t RDPPIPESYNC = 0xE7;
inline constexpr std::uint8_t RDPTILESYNC = 0xE8;
inline constexpr std::uint8_t RDPFULLSYNC = 0xE9;
inline constexpr std::uint8_t SETKEYGB = 0xEA;
inline constexpr std::uint8_t SETKEYR = 0xEB;
inline constexpr std::uint8_t SETCONVERT = 0xEC;
inline constexpr std::uint8_t SETSCISSOR = 0xED;
inline constexpr std::uint8_t SETPRIMDEPTH = 0xEE;
inline constexpr std::uint8_t RDPSETOTHERMODE = 0xEF;
inline constexpr std::uint8_t LOADTLUT = 0xF0;
inline constexpr std::uint8_t SETTILESIZE = 0xF2;
inline constexpr std::uint8_t LOADBLOCK = 0xF3;
inline constexpr std::uint8_t LOADTILE = 0xF4;
inline constexpr std::uint8_t SETTILE = 0xF5;
inline constexpr std::uint8_t FILLRECT = 0xF6;
inline constexpr std::uint8_t SETFILLCOLOR = 0xF7;
inline constexpr std::uint8_t SETFOGCOLOR = 0xF8;
inline constexpr std::uint8_t SETBLENDCOLOR = 0xF9;
inline constexpr std::uint8_t SETPRIMCOLOR = 0xFA;
inline constexpr std::uint8_t SETENVCOLOR = 0xFB;
inline constexpr std::uint8_t SETCOMBINE = 0xFC;
inline constexpr std::uint8_t SETTIMG = 0xFD;
inline constexpr std::uint8_t SETZIMG = 0xFE;
inline constexpr std::uint8_t SETCIMG = 0xFF;

// The opcode of a command's first word.
constexpr std::uint8_t opcode(std::uint32_t w0) { return static_cast<std::uint8_t>(w0 >> 24); }
// A first word: the opcode in the top byte, the rest from `low`.
constexpr std::uint32_t word(std::uint8_t op, std::uint32_t low = 0) { return std::uint32_t{op} << 24 | low; }
}  // namespace gbi

// The opcode's name ("G_TRI1"), or none.
std::optional<std::string_view> gbi_name(std::uint8_t opcode);
// Logs the first mip-chain draw of the process (Info); later calls do nothing.
void log_lod_chain_once(std::size_t levels);

// One transformed vertex.
struct VertexSlot {
  float x = 0, y = 0, z = 0, w = 0;
  float r = 0, g = 0, b = 0, a = 0;
  float s = 0, t = 0;
};

struct Viewport {
  float scale_x = 160, scale_y = 120;
  float translate_x = 160, translate_y = 120;
};

struct Light {
  std::array<float, 3> color{};
  std::array<float, 3> dir{};
};

// The G_TEXTURE state.
struct TextureState {
  float scale_s = 1.0f, scale_t = 1.0f;
  std::uint8_t tile = 0, levels = 0, on = 0;
};

// The G_SETTIMG state as the loads size their reads; size 255: no image yet.
struct TimgState {
  std::uint32_t width = 0;
  std::uint32_t address = 0;
  std::uint8_t size = 255;
};

// The per-tile memo of texture lookups.
struct TileMemo {
  bool filled = false;
  std::uint64_t texture_loads = 0;
  TileDescriptor descriptor;
  TileSize size;
  std::uint8_t tlut = 0;
  bool bilinear = false;
  TextureRef ref;
};

class Interp;

// What draw states need to know of a combiner setting, memoised for the last one seen.
struct CombinerFacts {
  bool valid = false;
  combiner::CombinerKey key;
  combiner::TexelUse texels;
  bool lod_fraction = false;
};

// The working state of one run: memory, program counter, return stack, command count.
struct RunContext {
  explicit RunContext(memory::GuestMemory& m) : memory(m) {}
  memory::GuestMemory& memory;
  std::uint32_t pc = 0;  // while a command runs: the address after it
  std::vector<std::uint32_t> stack;
  bool done = false;
  std::uint64_t left = 0;  // commands the list may still run
  // The stretches of memory read in place (asked of the memory when a read first leaves them): the
  // one the commands come from and the one of the last operand read elsewhere. `refused` is the
  // 4 KiB page of the last address the memory offered nothing around (not asked again).
  memory::DirectRange code, data;
  std::uint32_t refused = 0xFFFFFFFF;

  // The bytes [address, address + n) read in place, and the stretch they lie in; null when they are
  // not inside one (read them through the memory).
  struct Direct {
    const std::uint8_t* bytes;
    const memory::DirectRange* range;
  };
  Direct direct(std::uint32_t address, std::size_t n) {
    if (const std::uint8_t* p = data.at(address, n)) return {p, &data};
    if (const std::uint8_t* p = code.at(address, n)) return {p, &code};
    return {lookup(data, address, n), &data};
  }
  // The 32-bit word at address, as memory.read_u32 gives it.
  std::uint32_t word(std::uint32_t address) {
    if (const std::uint8_t* p = code.at(address, 4)) return code.word(p);
    const Direct d = direct(address, 4);
    return d.bytes ? d.range->word(d.bytes) : memory.read_u32(address);
  }
  // The command at address: its two words.
  void command(std::uint32_t address, std::uint32_t& w0, std::uint32_t& w1) {
    const std::uint8_t* p = code.at(address, 8);
    if (!p) [[unlikely]]
      p = lookup(code, address, 8);
    if (!p) [[unlikely]] {
      w0 = memory.read_u32(address);
      w1 = memory.read_u32(address + 4);
      return;
    }
    if (code.native_words) {
      w0 = code.word(p);
      w1 = code.word(p + 4);
      return;
    }
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    w0 = static_cast<std::uint32_t>(v >> 32);
    w1 = static_cast<std::uint32_t>(v);
  }
  // 16-bit data and raw bytes, as the memory's operations give them.
  void halves(std::uint32_t address, std::span<std::uint8_t> out) {
    const Direct d = direct(address, out.size());
    if (d.bytes) d.range->halves(d.bytes, out);
    else memory.read_halves(address, out);
  }
  void bytes(std::uint32_t address, std::span<std::uint8_t> out) {
    const Direct d = direct(address, out.size());
    if (d.bytes) std::memcpy(out.data(), d.bytes, out.size());
    else memory.read_bytes(address, out);
  }

 private:
  // Asks the memory for the stretch around address into `into`; the bytes when it holds all n.
  const std::uint8_t* lookup(memory::DirectRange& into, std::uint32_t address, std::size_t n);
};

// The state one task builds up, with each field's value at the start of a task: a task begins by
// putting all of it back (an interpreter keeps only what it declares itself).
struct TaskState {
  matrix::MatrixStack matrices;
  kelo_formats::tmem::Tmem tmem;
  std::array<TileMemo, 8> tile_memo{};
  std::array<std::uint32_t, 16> segments{};
  Viewport viewport;
  std::array<Light, 8> lights{};
  std::uint64_t num_lights = 0;
  std::uint32_t combine_w0 = 0, combine_w1 = 0;
  Vec4 prim_color{}, env_color{}, fog_color{}, blend_color{}, fill_color{};
  Vec4 scissor{0, 0, 320, 240};
  std::array<float, 2> split_x{};
  // Loads that changed TMEM's bytes (the tile memos hold while it stands).
  std::uint64_t texture_loads = 0;
  std::uint64_t draw_serial = 0, last_serial = 0;
  std::uint64_t prev_vertices = 0, prev_draws = 0, prev_textures = 0;
  SplitView split_view;
  TextureState texture;
  TimgState texture_image;
  std::uint32_t geometry_mode = 0;
  float clip_ratio = 2.0f;
  float fog_multiplier = 0, fog_offset = 0;
  std::uint32_t othermode_h = 0, othermode_l = 0;
  float prim_lod_frac = 0;
  float prim_depth = 0;
  std::uint32_t color_image = 0;
  std::uint32_t depth_image = 0xFFFFFFFF;
  std::uint16_t fill_word = 0;
  // The whole fill-colour word and the colour image's size code: a 32-bit image fills with the word
  // as RGBA8888, a 16-bit one with its upper half (fill_color) in even columns and its lower half
  // (fill_odd) in odd ones.
  std::uint32_t fill_register = 0;
  std::uint8_t color_image_size = 2;
  Vec4 fill_odd{};
  bool wide = false;
  bool hud = false;
  bool texrect_exact = false;
  std::uint8_t anchor = 1;
  std::uint8_t vanchor = 1;
  std::uint8_t hud_element = 0;

 protected:
  // A draw state kept for reuse, with what it was built for: the setup epoch it belongs to, the
  // state epoch of its colours, its mode, its tile and whether its texel mapping was exact.
  struct StateMemo {
    std::uint64_t epoch = 0;
    std::uint64_t colours = 0;
    combiner::DrawMode mode{};
    std::uint8_t tile = 0;
    bool exact = false;
    DrawState state;
  };
  // The state triangles [0] and rectangles [1] are drawn with, kept where it was built: while only
  // colours changed since, a state of the same mode, tile and texel mapping differs from it only in
  // its colours, and while nothing changed, it is the state itself.
  std::array<StateMemo, 2> build_memo_{};
  std::uint64_t setup_epoch_ = 1;
  // The command words that last set each tile's descriptor and size record (0: none, or a load).
  std::array<std::uint64_t, 8> tile_words_{}, size_words_{};
  std::uint64_t state_epoch_ = 1;
  // Bumped by every command that changes what triangle merging looks at besides the draw state
  // (viewport, clip ratio, matrices, markers); a triangle of the same state and epoch as the
  // previous one simply extends its draw.
  std::uint64_t merge_epoch_ = 1;
  std::uint64_t fast_epoch_ = 0;
  // The triangles' state is current and triangles need no flat shading, fill colours or dump lines
  // (dropped by every state and colour change).
  bool plain_triangles_ = false;
  // The slots as the vertices triangles append (smooth shading; flat shading replaces the colour).
  std::array<Vertex, 16> slot_vertices_ = [] {
    std::array<Vertex, 16> unset{};
    for (Vertex& v : unset) v.st_clamp = NO_CLAMP;
    return unset;
  }();
};

class Interp : public TaskState {
 public:
  Interp();
  Interp(Interp&&) noexcept;
  Interp& operator=(Interp&&) noexcept;
  ~Interp();

  // Interprets one display list at console address start into list.
  void run(memory::GuestMemory& memory, std::uint32_t start, DrawList& list);

  // Draw emission: the draw state of the current RDP state for triangles or rectangles, and the
  // appending or merging of the primitive whose vertices were appended at [first, end). The state
  // stays where it is until the next state or colour command, or the next request for another mode.
  DrawState& kept_state(combiner::DrawMode mode, bool is_rect) {
    StateMemo& m = build_memo_[is_rect ? 1 : 0];
    if (m.colours == state_epoch_ && m.epoch == setup_epoch_ && m.mode == mode && m.tile == texture.tile &&
        m.exact == texrect_exact)
      return m.state;
    return renew_state(m, mode, is_rect);
  }
  void push_draw(const DrawState& state, std::uint32_t first, bool is_triangle) {
    // A triangle of the state and merge epoch of the triangle before it, whose kind cannot depend on
    // its vertices (perspective, or textured), extends the draw that triangle went into (the last).
    if (is_triangle && state.serial == last_serial && fast_epoch_ == merge_epoch_) {
      Draw& d = draw_list.draws.back();
      if (d.first + d.count == first) {
        d.count += static_cast<std::uint32_t>(draw_list.vertices.size()) - first;
        return;
      }
    }
    push_new_draw(state, first, is_triangle);
  }
  // Vertex slot i (0..15) as the last G_VTX left it.
  VertexSlot vertex_slot(unsigned i) const {
    const Vertex& v = slot_vertices_[i & 15];
    return {v.pos[0], v.pos[1], v.pos[2], v.pos[3], v.color[0], v.color[1], v.color[2], v.color[3], v.st[0], v.st[1]};
  }
  // The reference of a tile's texture, memoised per tile until the next TMEM load.
  TextureRef tile_texture(std::uint8_t tile, bool bilinear);

  // The address an operand refers to.
  std::uint32_t address(memory::GuestMemory& memory, std::uint32_t a) const {
    if (auto r = memory.resolve(a)) return *r;
    return ((a & 0xFFFFFF) + segments[(a >> 24) & 15]) & 0x1FFFFFFF;
  }

  // ---- State kept across tasks (everything else is TaskState's) ----
  texture::TextureCache texture_cache;
  DrawList draw_list;  // while a task runs: the caller's list it builds into
  // The bytes read by the last texture load the memo did not know (a known load compares its bytes
  // where they lie when the memory allows).
  std::vector<std::uint8_t> load_buffer;
  std::optional<std::string> dump;
  std::set<std::uint8_t> warned;
  bool wide_bracketed = false;
  // Commands one list may run before it is stopped (a list that loops or runs into empty memory
  // ends here); the program keeps COMMAND_LIMIT, a fuzz run sets a small one.
  std::uint64_t command_limit = COMMAND_LIMIT;

  using Handler = void (Interp::*)(RunContext&, std::uint32_t w0, std::uint32_t w1);

 private:
  void reset_for_task();
  // The command loop, with or without the dump's lines.
  template <bool Dump>
  void run_commands(RunContext& ctx);
  // Every command that changes what draw states are built from ends the current one; colour
  // commands change only the colour uniforms.
  void state_changed() {
    plain_triangles_ = false;
    ++state_epoch_;
    ++setup_epoch_;
  }
  void colour_changed() {
    plain_triangles_ = false;
    ++state_epoch_;
  }
  // Games set the same modes and tiles and reload the same texture for every material: a command
  // that leaves what states are built from as it was keeps the last built states reusable.
  void setup_changed(bool changed) {
    plain_triangles_ = false;
    ++state_epoch_;
    setup_epoch_ += changed;
  }
  // The colour uniforms of a draw state (primitive, environment, fog, blend and fill colour, LOD
  // fraction).
  void set_colours(DrawUniforms& u) const;
  // fill_color and fill_odd from the fill-colour word and the colour image's size.
  void set_fill_colours();
  // kept_state past its shortcut: the kept state in new colours, or one built from scratch.
  DrawState& renew_state(StateMemo& m, combiner::DrawMode mode, bool is_rect);
  // kept_state from scratch.
  void build_new_draw_state(DrawState& state, combiner::DrawMode mode, bool is_rect);
  // The draw state of a rectangle: rectangles in a row (text, HUD) mostly share one, kept while no
  // state command ran since and the tile and texel mapping agree.
  DrawState& rect_state(combiner::DrawMode mode) { return kept_state(mode, true); }
  // push_draw past its shortcut: the scissor, kind and merge rules, or a new draw.
  void push_new_draw(const DrawState& state, std::uint32_t first, bool is_triangle);
  // The scissor of triangles: the scissor inside the guard band of the viewport (the clip ratio
  // times its scale about its centre), worked out again when what it comes from changed.
  const Vec4& triangle_scissor();
  struct GuardInputs {
    Vec4 scissor;
    Viewport viewport;
    float clip_ratio;
  };
  static_assert(sizeof(GuardInputs) == 9 * sizeof(float), "compared as bytes: no padding");
  GuardInputs guard_inputs_{};
  Vec4 guard_scissor_{};
  bool guard_known_ = false;
  const CombinerFacts& combiner_facts(const combiner::CombinerKey& key);
  CombinerFacts combiner_memo_;
  void warn_unimplemented(std::uint8_t opcode, std::uint32_t w0, std::uint32_t w1);
  // Runs a TMEM load with the bytes it reads; false when it failed (and was logged).
  bool tmem_load(std::uint32_t w0, std::uint32_t w1, std::span<const std::uint8_t> bytes);
  // What a load found and did: the TMEM revision before it, its command words, the image's width
  // and size, its tile's descriptor; the bytes it read, and the revision and contents of TMEM after it.
  struct LoadKey {
    std::uint64_t revision;
    std::uint32_t w0, w1;
    std::uint16_t width;
    std::uint8_t size;
    TileDescriptor descriptor;
    // Field by field, as the bytes that hold the fields: those before the descriptor and the
    // descriptor's own lie without padding between them (checked below).
    static constexpr std::size_t HEAD_BYTES = 8 + 4 + 4 + 2 + 1;
    static constexpr std::size_t DESCRIPTOR_BYTES = 4 + 2 + 2 + 9;
    friend bool operator==(const LoadKey& a, const LoadKey& b) {
      return std::memcmp(&a, &b, HEAD_BYTES) == 0 && std::memcmp(&a.descriptor, &b.descriptor, DESCRIPTOR_BYTES) == 0;
    }
  };
  static_assert(offsetof(LoadKey, size) + 1 == LoadKey::HEAD_BYTES);
  static_assert(offsetof(TileDescriptor, shift_s) + 1 == LoadKey::DESCRIPTOR_BYTES && sizeof(TileDescriptor) == 18,
                "a load key compares a descriptor's bytes: a new field needs a new comparison");
  struct LoadKeyHash {
    std::size_t operator()(const LoadKey& k) const;
  };
  struct LoadResult {
    std::vector<std::uint8_t> source;
    std::uint64_t revision = 0;
    std::unique_ptr<kelo_formats::tmem::TmemBytes::Array> contents;
  };
  // Kept across tasks: the frames of a game load the same textures in the same order. Loads that
  // read more than LOAD_MEMO_MAX_BYTES are not kept, and the memo starts again past its budget.
  static constexpr std::size_t LOAD_MEMO_MAX_BYTES = 0x10000 + 16;
  static constexpr std::size_t LOAD_MEMO_BUDGET = 0x2000000;
  std::unordered_map<LoadKey, LoadResult, LoadKeyHash> load_memo_;
  std::size_t load_memo_bytes_ = 0;
  // The memo entry the last load found or made, with its key (entries stay where they are until the
  // memo is cleared, which happens only where an entry is made next). A move leaves none behind.
  struct LastLoad {
    LoadKey key{};
    LoadResult* result = nullptr;
    LastLoad() = default;
    LastLoad(LastLoad&& o) noexcept : key(o.key), result(std::exchange(o.result, nullptr)) {}
    LastLoad& operator=(LastLoad&& o) noexcept {
      key = o.key;
      result = std::exchange(o.result, nullptr);
      return *this;
    }
  };
  LastLoad last_load_;

  // Command handlers (one per opcode group; the dispatch table maps opcodes to them).
  void op_nothing(RunContext&, std::uint32_t, std::uint32_t) {}
  void op_unknown(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_dl(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_enddl(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_texrect(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_mtx(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_popmtx(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_vtx(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_tri1(RunContext&, std::uint32_t w0, std::uint32_t w1);
  // G_TRI1 past its shortcut: culling, the mode and its draw state, shading, the dump line.
  [[gnu::noinline]] void triangle(std::uint32_t w1);
  // A triangle's flat shading and fill-mode colours, after its vertices were appended at first.
  void shade_triangle(std::uint32_t first, std::uint32_t w1, combiner::DrawMode mode);
  void op_fillrect(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_movemem(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_moveword(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_cleargeometrymode(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_setgeometrymode(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_setothermode_l(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_setothermode_h(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_rdpsetothermode(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_texture(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_setscissor(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_setprimdepth(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_setfillcolor(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_setfogcolor(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_setblendcolor(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_setprimcolor(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_setenvcolor(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_setcombine(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_setzimg(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_setcimg(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_settimg(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_settile(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_load(RunContext&, std::uint32_t w0, std::uint32_t w1);
  void op_noop(RunContext&, std::uint32_t w0, std::uint32_t w1);

  friend struct Opcodes;
};

// Runs one display list into a fresh list pre-sized from the interpreter's previous one.
DrawList build_draw_list(Interp& interp, memory::GuestMemory& memory, std::uint32_t start);

}  // namespace interp
}  // namespace kelo_gfx
