/*
 * Interprets a guest display list into a DrawList. run() resets the per-task state, lends the
 * caller's list to the handlers and starts run_commands, which fetches two words at a time and
 * dispatches on the top byte through a 256-entry table. Handlers either move ctx.pc and the return
 * stack or update the interpreter's modes, colours, lights, tiles and TMEM, passing on whether
 * something changed. Texture loads go through a memo that outlives the task and gives back earlier
 * TMEM contents under their old revision. pixel_fill_list goes the other way and writes a small
 * display list as bytes.
 */
#include "kelo_gfx/interp.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kelo_base/log.h"

namespace kelo_gfx {
namespace interp {
namespace {

constexpr std::string_view TARGET = "kelo_gfx::interp";

// Packs four characters with the first in the top byte, so tag("HVW0") is 0x48565730 and compares
// directly with a command's w1. The array type makes a literal of another length fail to compile.
constexpr std::uint32_t tag(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint8_t(s[3]);
}
// The same packing for three characters, in the low 24 bits: it compares with w1 >> 8, which
// leaves the last character of the marker free.
constexpr std::uint32_t prefix(const char (&s)[4]) {
  return std::uint32_t(std::uint8_t(s[0])) << 16 | std::uint32_t(std::uint8_t(s[1])) << 8 | std::uint8_t(s[2]);
}

Vec4 rgba8888(std::uint32_t w1) {
#if defined(__SSE2__)
  // the four bytes, the highest first, over 255 in four lanes (each lane the division below)
  const __m128i zero = _mm_setzero_si128();
  // The swap puts the top byte of w1 into the lowest lane, so 0xFF000080 becomes {1, 0, 0,
  // 128/255}, the same order as the scalar branch.
  const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(__builtin_bswap32(w1)));
  // Interleaving with zeros twice widens the bytes to 16 and then 32 bits, unsigned, as the
  // conversion to float needs.
  const __m128i lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
  Vec4 out;
  _mm_storeu_ps(out.data(), _mm_div_ps(_mm_cvtepi32_ps(lanes), _mm_set1_ps(255.0f)));
  return out;
#else
  return {static_cast<float>(w1 >> 24) / 255.0f, static_cast<float>((w1 >> 16) & 0xFF) / 255.0f,
          static_cast<float>((w1 >> 8) & 0xFF) / 255.0f, static_cast<float>(w1 & 0xFF) / 255.0f};
#endif
}

// Replaces one bit field of `word`. The low byte of w0 is the field's length and the next byte its
// position; w1 holds the new bits already in place. With 0x1402 the length is 2 and the shift 20,
// so the mask is 0x300000 and bits outside it stay.
std::uint32_t merge_field(std::uint32_t word, std::uint32_t w0, std::uint32_t w1) {
  // Both numbers can reach 255, so they are reduced modulo 64 below to keep the shifts defined. A
  // length of 0 gives an empty mask and changes nothing.
  const unsigned shift = (w0 >> 8) & 0xFF, length = w0 & 0xFF;
  const std::uint64_t mask = (~(~std::uint64_t{0} << (length % 64))) << (shift % 64);
  return word ^ static_cast<std::uint32_t>((w1 ^ word) & mask);
}

std::atomic<bool> g_lod_chain_logged{false};

}  // namespace

void log_lod_chain_once(std::size_t levels) {
  // The exchange reads and sets the flag in one step, so of several threads arriving together just
  // one logs.
  if (g_lod_chain_logged.exchange(true)) return;
  kelo::log::info(TARGET, "kelo-gfx: G_TL_LOD mip-chain draw ({} levels)", levels);
}

// One row per opcode: its constant, its name in dumps and warnings (empty: none) and its handler.
// Opcodes without a row go to the once-per-opcode warning.
struct Opcodes {
  struct Row {
    std::uint8_t opcode;
    std::string_view name;
    Interp::Handler handler;
  };
  // Where one handler serves several opcodes, as op_load and op_settile do, it reads the opcode
  // from w0 again to tell them apart. The G_ENDDL row gives the command its name; the command loop
  // calls op_enddl itself. G_CULLDL does nothing, so the list it stands in runs on.
  static constexpr Row ROWS[] = {
      {gbi::SPNOOP, "G_SPNOOP", &Interp::op_nothing},
      {gbi::MTX, "G_MTX", &Interp::op_mtx},
      {gbi::MOVEMEM, "G_MOVEMEM", &Interp::op_movemem},
      {gbi::VTX, "G_VTX", &Interp::op_vtx},
      {gbi::DL, "G_DL", &Interp::op_dl},
      {gbi::RDPHALF_CONT, "G_RDPHALF_CONT", &Interp::op_nothing},
      {gbi::RDPHALF_2, "G_RDPHALF_2", &Interp::op_nothing},
      {gbi::RDPHALF_1, "G_RDPHALF_1", &Interp::op_nothing},
      {gbi::LINE3D, "G_LINE3D", &Interp::op_unknown},  // named, not drawn
      {gbi::CLEARGEOMETRYMODE, "G_CLEARGEOMETRYMODE", &Interp::op_cleargeometrymode},
      {gbi::SETGEOMETRYMODE, "G_SETGEOMETRYMODE", &Interp::op_setgeometrymode},
      {gbi::ENDDL, "G_ENDDL", &Interp::op_enddl},
      {gbi::SETOTHERMODE_L, "G_SETOTHERMODE_L", &Interp::op_setothermode_l},
      {gbi::SETOTHERMODE_H, "G_SETOTHERMODE_H", &Interp::op_setothermode_h},
      {gbi::TEXTURE, "G_TEXTURE", &Interp::op_texture},
      {gbi::MOVEWORD, "G_MOVEWORD", &Interp::op_moveword},
      {gbi::POPMTX, "G_POPMTX", &Interp::op_popmtx},
      {gbi::CULLDL, "G_CULLDL", &Interp::op_nothing},
      {gbi::TRI1, "G_TRI1", &Interp::op_tri1},
      {gbi::NOOP, "G_NOOP", &Interp::op_noop},
      {gbi::TEXRECT, "G_TEXRECT", &Interp::op_texrect},
      {gbi::TEXRECTFLIP, "G_TEXRECTFLIP", &Interp::op_texrect},
      {gbi::RDPLOADSYNC, "G_RDPLOADSYNC", &Interp::op_nothing},
      {gbi::RDPPIPESYNC, "G_RDPPIPESYNC", &Interp::op_nothing},
      {gbi::RDPTILESYNC, "G_RDPTILESYNC", &Interp::op_nothing},
      {gbi::RDPFULLSYNC, "G_RDPFULLSYNC", &Interp::op_nothing},
      // The key and colour-conversion registers change nothing drawn; dumps show them unnamed.
      {gbi::SETKEYGB, "", &Interp::op_nothing},
      {gbi::SETKEYR, "", &Interp::op_nothing},
      {gbi::SETCONVERT, "", &Interp::op_nothing},
      {gbi::SETSCISSOR, "G_SETSCISSOR", &Interp::op_setscissor},
      {gbi::SETPRIMDEPTH, "G_SETPRIMDEPTH", &Interp::op_setprimdepth},
      {gbi::RDPSETOTHERMODE, "G_RDPSETOTHERMODE", &Interp::op_rdpsetothermode},
      {gbi::LOADTLUT, "G_LOADTLUT", &Interp::op_load},
      {gbi::SETTILESIZE, "G_SETTILESIZE", &Interp::op_settile},
      {gbi::LOADBLOCK, "G_LOADBLOCK", &Interp::op_load},
      {gbi::LOADTILE, "G_LOADTILE", &Interp::op_load},
      {gbi::SETTILE, "G_SETTILE", &Interp::op_settile},
      {gbi::FILLRECT, "G_FILLRECT", &Interp::op_fillrect},
      {gbi::SETFILLCOLOR, "G_SETFILLCOLOR", &Interp::op_setfillcolor},
      {gbi::SETFOGCOLOR, "G_SETFOGCOLOR", &Interp::op_setfogcolor},
      {gbi::SETBLENDCOLOR, "G_SETBLENDCOLOR", &Interp::op_setblendcolor},
      {gbi::SETPRIMCOLOR, "G_SETPRIMCOLOR", &Interp::op_setprimcolor},
      {gbi::SETENVCOLOR, "G_SETENVCOLOR", &Interp::op_setenvcolor},
      {gbi::SETCOMBINE, "G_SETCOMBINE", &Interp::op_setcombine},
      {gbi::SETTIMG, "G_SETTIMG", &Interp::op_settimg},
      {gbi::SETZIMG, "G_SETZIMG", &Interp::op_setzimg},
      {gbi::SETCIMG, "G_SETCIMG", &Interp::op_setcimg},
  };

  // The rows spread over all 256 opcodes, each handler behind a plain function that calls it
  // directly (a call through a table of member pointers costs an adjustment and a test each time).
  using Op = void (*)(Interp&, RunContext&, std::uint32_t, std::uint32_t);
  template <Interp::Handler H>
  static void call(Interp& in, RunContext& ctx, std::uint32_t w0, std::uint32_t w1) {
    (in.*H)(ctx, w0, w1);
  }
  // The rows are expanded as a pack because a handler must be a constant expression to be a
  // template argument, which an element picked by a loop variable is not.
  template <std::size_t... I>
  static constexpr std::array<Op, 256> handlers(std::index_sequence<I...>) {
    std::array<Op, 256> out{};
    // Filling the table first gives opcodes without a row a callable entry, so the command loop
    // needs no null test.
    out.fill(&call<&Interp::op_unknown>);
    ((out[ROWS[I].opcode] = &call<ROWS[I].handler>), ...);
    return out;
  }
  static constexpr std::array<std::string_view, 256> names() {
    std::array<std::string_view, 256> out{};
    for (const Row& r : ROWS) out[r.opcode] = r.name;
    return out;
  }
};

namespace {
// Built after Opcodes is closed: the constexpr functions of a class can be evaluated at compile
// time only once the class is complete.
constexpr std::array<Opcodes::Op, 256> HANDLERS =
    Opcodes::handlers(std::make_index_sequence<std::size(Opcodes::ROWS)>());
constexpr std::array<std::string_view, 256> NAMES = Opcodes::names();
}  // namespace

// An opcode without a row and a row with an empty name both give nullopt; the callers then print a
// placeholder of their own.
std::optional<std::string_view> gbi_name(std::uint8_t opcode) {
  if (NAMES[opcode].empty()) return std::nullopt;
  return NAMES[opcode];
}

Interp::Interp() = default;
Interp::Interp(Interp&&) noexcept = default;
Interp& Interp::operator=(Interp&&) noexcept = default;
Interp::~Interp() = default;

void Interp::reset_for_task() {
  // Assigning from a start state kept for the purpose puts every per-task field back without
  // building an interpreter, and keeps the storage the fields own (the matrix stack's).
  static const TaskState START{};
  // The cast limits the assignment to the TaskState base. Members that Interp declares itself keep
  // their values from one task to the next.
  static_cast<TaskState&>(*this) = START;
  if (dump) dump->clear();
}

// Runs one task from `start`. What `list` held is cleared, but its vectors keep their capacity,
// which is what makes the reserves in build_draw_list worthwhile.
void Interp::run(memory::GuestMemory& memory, std::uint32_t start, DrawList& list) {
  reset_for_task();
  list.vertices.clear();
  list.draws.clear();
  list.textures.clear();
  list.chains.clear();
  // Handlers append to the member draw_list, so the caller's storage is swapped in here and
  // swapped back at the end, without copying.
  std::swap(list, draw_list);

  RunContext ctx{memory};
  ctx.stack.reserve(DL_DEPTH);
  ctx.pc = address(memory, start);
  // The budget ends a list that branches back to itself and would otherwise run forever.
  ctx.left = command_limit;
  if (dump) [[unlikely]]
    run_commands<true>(ctx);
  else run_commands<false>(ctx);
  // ctx.done is set by the outermost G_ENDDL alone, so a list that ends exactly on its last
  // permitted command gives no warning.
  if (!ctx.done) kelo::log::warn(TARGET, "display list exceeded {} commands; stopped", command_limit);

  std::swap(list, draw_list);
  prev_vertices = list.vertices.size();
  prev_draws = list.draws.size();
  prev_textures = list.textures.size();
}

// Dump is a template parameter so that the ordinary loop carries no test for it; run() chooses
// between the two once per task.
template <bool Dump>
void Interp::run_commands(RunContext& ctx) {
  // Handlers move ctx.pc; G_ENDDL at the outermost list sets ctx.done. Only this loop moves the
  // stretch the commands come from (handlers read inside it), so its bounds stay in locals, and
  // G_ENDDL runs here, the one command after which the list may be done.
  const std::uint8_t* code = nullptr;
  std::uint32_t code_base = 0, code_size = 0;
  auto take_code = [&] {
    // a stretch of native words takes the general read
    code = ctx.code.data;
    code_base = ctx.code.base;
    // A size of 0 makes the range test in the loop fail for any pc, which sends each command
    // through ctx.command.
    code_size = ctx.code.native_words ? 0 : ctx.code.size;
  };
  take_code();
  std::uint64_t left = ctx.left;
  while (left != 0) {
    --left;
    const std::uint32_t pc = ctx.pc;
    // the command's two words: inside the stretch the commands come from, big-endian, one 64-bit
    // read; else the general read
    std::uint64_t v;
    const std::uint32_t off = pc - code_base;
    // One comparison checks both ends of the stretch. A pc below the base wraps to a large offset,
    // and the sum is taken in 64 bits so that it cannot wrap back: base 0x1000 and pc 0xFF8 give
    // 0xFFFFFFF8 + 8 = 0x100000000, which fails, where a 32-bit sum would be 0 and pass.
    if (std::uint64_t{off} + 8 <= code_size) [[likely]] {
      std::memcpy(&v, code + off, 8);
      if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    } else {
      std::uint32_t w0, w1;
      ctx.command(pc, w0, w1);
      v = std::uint64_t{w0} << 32 | w1;
      // The general read may have moved ctx.code to another stretch, so the local copies are taken
      // again before the next command.
      take_code();
    }
    const auto w0 = static_cast<std::uint32_t>(v >> 32), w1 = static_cast<std::uint32_t>(v);
    if constexpr (Dump) {
      // Two spaces for each open sub-list, so the dump shows the nesting.
      dump->append(2 * ctx.stack.size(), ' ');
      auto name = gbi_name(gbi::opcode(w0));
      fmt::format_to(std::back_inserter(*dump), "{:08X}: {:08X} {:08X} {}\n", pc, w0, w1,
                     name ? *name : std::string_view("?"));
    }
    // Moved on before the handler runs: op_dl pushes this value as its return address, and a
    // handler that jumps overwrites it.
    ctx.pc = pc + 8;
    const auto op = static_cast<std::uint8_t>(v >> 56);
    if (op == gbi::ENDDL) [[unlikely]] {
      op_enddl(ctx, w0, w1);
      if (ctx.done) break;
      continue;
    }
    HANDLERS[op](*this, ctx, w0, w1);
  }
  ctx.left = left;
}

// Looks up the memory range around `address` and returns a pointer into it. `refused` remembers
// the last 4 KiB page that had no direct range, so repeated reads there skip the query. `into` is
// replaced only when a range is found, and a null result means the caller has to read another way.
const std::uint8_t* RunContext::lookup(memory::DirectRange& into, std::uint32_t address, std::size_t n) {
  if (address >> 12 == refused) return nullptr;
  const memory::DirectRange range = memory.direct(address);
  if (range.size == 0) {
    refused = address >> 12;
    return nullptr;
  }
  into = range;
  return into.at(address, n);
}

// Reserves what the previous run of this interpreter ended up with, as a guess for the next list.
// The sizes have to be read before run(), which overwrites them.
DrawList build_draw_list(Interp& interp, memory::GuestMemory& memory, std::uint32_t start) {
  DrawList list;
  list.vertices.reserve(interp.prev_vertices);
  list.draws.reserve(interp.prev_draws);
  list.textures.reserve(interp.prev_textures);
  interp.run(memory, start, list);
  return list;
}

void Interp::warn_unimplemented(std::uint8_t opcode, std::uint32_t w0, std::uint32_t w1) {
  // The set is shared with op_movemem and op_moveword, which enter their own opcodes: an opcode
  // warns once, so of several unhandled indices just the first is reported.
  if (!warned.insert(opcode).second) return;
  auto name = gbi_name(opcode);
  kelo::log::warn(TARGET, "unimplemented GBI command {:02X} ({}) w0={:08X} w1={:08X}", opcode,
                  name ? *name : std::string_view("unknown"), w0, w1);
}

void Interp::op_unknown(RunContext&, std::uint32_t w0, std::uint32_t w1) {
  warn_unimplemented(gbi::opcode(w0), w0, w1);
}

// ---- Control flow ----------------------------------------------------------------------------

void Interp::op_dl(RunContext& ctx, std::uint32_t w0, std::uint32_t w1) {
  const std::uint32_t target = address(ctx.memory, w1);
  // A non-zero parameter byte makes this a branch. No return address is pushed, so the G_ENDDL of
  // the target returns to the caller of the current list.
  if ((w0 >> 16) & 0xFF) {
    ctx.pc = target;
    return;
  }
  // An ignored call is simply passed over, since ctx.pc already points behind it. The limit also
  // keeps the stack within the capacity that run() reserved.
  if (ctx.stack.size() >= DL_DEPTH) {
    kelo::log::warn(TARGET, "G_DL nesting beyond {}; ignored", DL_DEPTH);
    return;
  }
  ctx.stack.push_back(ctx.pc);
  ctx.pc = target;
}

void Interp::op_enddl(RunContext& ctx, std::uint32_t, std::uint32_t) {
  if (ctx.stack.empty()) {
    ctx.done = true;
    return;
  }
  ctx.pc = ctx.stack.back();
  ctx.stack.pop_back();
}

// ---- Modes and colours -----------------------------------------------------------------------

void Interp::op_cleargeometrymode(RunContext&, std::uint32_t, std::uint32_t w1) {
  // The old value is kept for the comparison because setting or clearing bits that already are so
  // must not count as a change.
  const std::uint32_t before = geometry_mode;
  geometry_mode &= ~w1;
  setup_changed(geometry_mode != before);
}

void Interp::op_setgeometrymode(RunContext&, std::uint32_t, std::uint32_t w1) {
  const std::uint32_t before = geometry_mode;
  geometry_mode |= w1;
  setup_changed(geometry_mode != before);
}

void Interp::op_setothermode_l(RunContext&, std::uint32_t w0, std::uint32_t w1) {
  const std::uint32_t before = othermode_l;
  othermode_l = merge_field(othermode_l, w0, w1);
  tmem.othermode_h = othermode_h;
  setup_changed(othermode_l != before);
}

void Interp::op_setothermode_h(RunContext&, std::uint32_t w0, std::uint32_t w1) {
  const std::uint32_t before = othermode_h;
  othermode_h = merge_field(othermode_h, w0, w1);
  // The TMEM model keeps its own copy of this word, which has to follow each write to othermode_h.
  tmem.othermode_h = othermode_h;
  setup_changed(othermode_h != before);
}

void Interp::op_rdpsetothermode(RunContext&, std::uint32_t w0, std::uint32_t w1) {
  // Both mode words are replaced whole here, unlike the field merges above. The top byte of w0 is
  // the opcode and is masked off.
  othermode_h = w0 & 0xFFFFFF;
  othermode_l = w1;
  tmem.othermode_h = othermode_h;
  state_changed();
}

void Interp::op_texture(RunContext&, std::uint32_t w0, std::uint32_t w1) {
  const std::uint32_t s = w1 >> 16, t = w1 & 0xFFFF;
  // Scales are fractions of 65536. 0x8000 gives 0.5, and the largest value 0xFFFF stands for
  // exactly 1, which 16 bits could not express otherwise.
  texture.scale_s = s == 0xFFFF ? 1.0f : static_cast<float>(s) / 65536.0f;
  texture.scale_t = t == 0xFFFF ? 1.0f : static_cast<float>(t) / 65536.0f;
  // With 0x0A01 in the low half of w0, the tile is 2, the level field 1 and texturing is on.
  texture.tile = static_cast<std::uint8_t>((w0 >> 8) & 7);
  texture.levels = static_cast<std::uint8_t>((w0 >> 11) & 7);
  texture.on = (w0 & 0xFF) != 0;
  state_changed();
}

void Interp::op_setscissor(RunContext&, std::uint32_t w0, std::uint32_t w1) {
  // Corners are 12-bit numbers in quarter pixels, x above y, with the upper left in w0 and the
  // lower right in w1. A w1 of 0x5003C0 is (320, 240).
  scissor = {static_cast<float>((w0 >> 12) & 0xFFF) / 4.0f, static_cast<float>(w0 & 0xFFF) / 4.0f,
             static_cast<float>((w1 >> 12) & 0xFFF) / 4.0f, static_cast<float>(w1 & 0xFFF) / 4.0f};
  state_changed();
}

void Interp::op_setprimdepth(RunContext&, std::uint32_t, std::uint32_t w1) {
  // Bit 15 is dropped, which leaves 0..0x7FFF for 0..1.
  prim_depth = static_cast<float>((w1 >> 16) & 0x7FFF) / 32767.0f;
}

// Decodes the fill register for the current colour image: one 32-bit colour at size 3, otherwise
// two 16-bit colours from its halves. The result depends on both the register and the size, so
// op_setfillcolor and op_setcimg each call this, and the two commands may come in either order.
void Interp::set_fill_colours() {
  if (color_image_size == 3) {
    fill_color = fill_odd = rgba8888(fill_register);
    return;
  }
  auto rgba5551 = [](std::uint32_t c) -> Vec4 {
    // Repeats the top three bits below the five, so that 31 becomes 255 and full intensity is
    // exactly 1; 16 becomes 132.
    auto x5 = [](std::uint32_t x) { return static_cast<float>((x << 3) | (x >> 2)) / 255.0f; };
    // The first channel is shifted without a mask, so `c` must not exceed 16 bits. Both calls
    // below pass a half of the register.
    return {x5(c >> 11), x5((c >> 6) & 31), x5((c >> 1) & 31), (c & 1) ? 1.0f : 0.0f};
  };
  fill_color = rgba5551(fill_register >> 16);
  fill_odd = rgba5551(fill_register & 0xFFFF);
}

void Interp::op_setfillcolor(RunContext&, std::uint32_t, std::uint32_t w1) {
  fill_register = w1;
  fill_word = static_cast<std::uint16_t>(w1 >> 16);
  set_fill_colours();
  colour_changed();
}

void Interp::op_setfogcolor(RunContext&, std::uint32_t, std::uint32_t w1) {
  fog_color = rgba8888(w1);
  colour_changed();
}

void Interp::op_setblendcolor(RunContext&, std::uint32_t, std::uint32_t w1) {
  blend_color = rgba8888(w1);
  colour_changed();
}

void Interp::op_setprimcolor(RunContext&, std::uint32_t w0, std::uint32_t w1) {
  prim_color = rgba8888(w1);
  prim_lod_frac = static_cast<float>(w0 & 0xFF) / 255.0f;
  colour_changed();
}

void Interp::op_setenvcolor(RunContext&, std::uint32_t, std::uint32_t w1) {
  env_color = rgba8888(w1);
  colour_changed();
}

void Interp::op_setcombine(RunContext&, std::uint32_t w0, std::uint32_t w1) {
  // Compared before the words are overwritten; a repeated G_SETCOMBINE then reports no change.
  const bool changed = combine_w0 != w0 || combine_w1 != w1;
  combine_w0 = w0;
  combine_w1 = w1;
  setup_changed(changed);
}

void Interp::op_setzimg(RunContext& ctx, std::uint32_t, std::uint32_t w1) {
  depth_image = address(ctx.memory, w1);
  state_changed();
}

void Interp::op_setcimg(RunContext& ctx, std::uint32_t w0, std::uint32_t w1) {
  color_image = address(ctx.memory, w1);
  color_image_size = static_cast<std::uint8_t>((w0 >> 19) & 3);
  set_fill_colours();
  state_changed();
}

// ---- G_MOVEMEM, G_MOVEWORD ---------------------------------------------------------------------

void Interp::op_movemem(RunContext& ctx, std::uint32_t w0, std::uint32_t w1) {
  ++merge_epoch_;
  const unsigned index = (w0 >> 16) & 0xFF;
  const std::uint32_t at = address(ctx.memory, w1);
  std::array<std::uint8_t, 16> b{};
  // Lights lie two indices apart: 0x86 is light 0 and 0x94 is light 7.
  const bool is_light = index >= 0x86 && index <= 0x94;
  // A light is a record of single bytes, while the other structures are made of 16-bit values, so
  // each kind has its own read.
  if (is_light) ctx.bytes(at, b);
  else ctx.halves(at, b);
  // Joins two bytes, high one first, and sign-extends them: 0x02 0x80 is 640, which as a viewport
  // scale in quarter pixels is 160.
  auto s16 = [&](int i) { return static_cast<float>(static_cast<std::int16_t>(b[2 * i] << 8 | b[2 * i + 1])); };
  if (index == 0x80) {
    viewport.scale_x = s16(0) / 4.0f;
    viewport.scale_y = s16(1) / 4.0f;
    // Values 2 and 3, between the scale and the translation, are not used.
    viewport.translate_x = s16(4) / 4.0f;
    viewport.translate_y = s16(5) / 4.0f;
  } else if (is_light) {
    Light& l = lights[(index - 0x86) / 2];
    l.color = {b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f};
    std::array<float, 3> d = {static_cast<float>(static_cast<std::int8_t>(b[8])),
                              static_cast<float>(static_cast<std::int8_t>(b[9])),
                              static_cast<float>(static_cast<std::int8_t>(b[10]))};
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A zero direction stays zero instead of being divided by its length.
    if (len != 0.0f)
      for (float& c : d) c /= len;
    l.dir = d;
  } else if (index != 0x82 && index != 0x84) {
    if (warned.insert(gbi::MOVEMEM).second) kelo::log::warn(TARGET, "unhandled G_MOVEMEM index {:#x}", index);
  }
}

void Interp::op_moveword(RunContext&, std::uint32_t w0, std::uint32_t w1) {
  ++merge_epoch_;
  const unsigned index = w0 & 0xFF, offset = (w0 >> 8) & 0xFFFF;
  switch (index) {
    case 2: {
      // The count arrives as 0x80000000 + 32 * (lights + 1). Shifting and flipping the top marker
      // bit leaves lights + 1: 0x80000040 gives 2, hence one light. Zero is handled apart because
      // x - 1 would wrap, and a word without the marker bit ends up at the limit of 7.
      const std::uint32_t x = (w1 >> 5) ^ 0x4000000u;
      num_lights = x == 0 ? 0 : std::min<std::uint64_t>(x - 1, 7);
      break;
    }
    case 4:
      // Other offsets are ignored, and a ratio below 1 is raised to 1.
      if (offset == 4) clip_ratio = std::max(static_cast<float>(w1 & 0xFFFF), 1.0f);
      break;
    // The offset counts in 4-byte words and is wrapped to the 16 segments. The mask drops the top
    // three address bits, so 0x80123456 is kept as 0x00123456.
    case 6: segments[(offset >> 2) & 15] = w1 & 0x1FFFFFFF; break;
    case 8:
      fog_multiplier = static_cast<float>(static_cast<std::int16_t>(w1 >> 16));
      fog_offset = static_cast<float>(static_cast<std::int16_t>(w1 & 0xFFFF));
      break;
    case 10:
      // Light records are 0x20 bytes apart, so 0x40 is light 2. Offsets inside a record or past
      // the eighth light are ignored, which also keeps the index in range.
      if (offset < 0x100 && (offset & 0x1F) == 0) {
        lights[offset >> 5].color = {static_cast<float>(w1 >> 24) / 255.0f,
                                     static_cast<float>((w1 >> 16) & 0xFF) / 255.0f,
                                     static_cast<float>((w1 >> 8) & 0xFF) / 255.0f};
      }
      break;
    case 14: break;
    default:
      if (warned.insert(gbi::MOVEWORD).second) kelo::log::warn(TARGET, "unhandled G_MOVEWORD index {:#x}", index);
  }
}

// ---- Texture image, tiles and loads ----------------------------------------------------------

bool Interp::tmem_load(std::uint32_t w0, std::uint32_t w1, std::span<const std::uint8_t> bytes) {
  if (auto error = tmem.load_command(w0, w1, bytes)) [[unlikely]] {
    kelo::log::warn(TARGET, "TMEM: {}", *error);
    return false;
  }
  return true;
}

void Interp::op_settimg(RunContext& ctx, std::uint32_t w0, std::uint32_t w1) {
  const std::uint32_t at = address(ctx.memory, w1);
  // The width is stored minus one, so 0x13F means 320. The size has two bits and can never equal
  // 255, the value op_load takes as "no image set".
  texture_image = TimgState{(w0 & 0xFFF) + 1, at, static_cast<std::uint8_t>((w0 >> 19) & 3)};
  tmem.set_image(kelo_formats::decode_settimg(w0, at));
}

void Interp::op_settile(RunContext&, std::uint32_t w0, std::uint32_t w1) {
  // A tile's descriptor and size record are functions of the command words that set them, so the
  // same words again change nothing (a load that sets a size record forgets its words). Both
  // commands name their tile in w1's top byte.
  const bool descriptor = gbi::opcode(w0) == gbi::SETTILE;
  const unsigned ti = (w1 >> 24) & 7;
  // One remembered pair of words per tile and per kind of command, so a descriptor and a size
  // record never hide each other's changes.
  std::uint64_t& last = descriptor ? tile_words_[ti] : size_words_[ti];
  const std::uint64_t words = std::uint64_t{w0} << 32 | w1;
  const bool changed = last != words;
  if (changed) {
    if (descriptor) tmem.set_tile(kelo_formats::decode_settile(w0, w1));
    else tmem.set_tile_size(kelo_formats::decode_settilesize(w0, w1));
    last = words;
  }
  setup_changed(changed);
}

// Only the tmem and line fields of the descriptor are mixed in. Keys that differ elsewhere in it
// share a hash and are told apart by the key comparison. The final shift brings high bits down to
// where a table picks its bucket.
std::size_t Interp::LoadKeyHash::operator()(const LoadKey& k) const {
  std::uint64_t h = k.revision * 0x9E3779B97F4A7C15ull;
  h = (h ^ (std::uint64_t{k.w0} << 32 | k.w1)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (std::uint64_t{k.width} << 8 | k.size) ^ std::uint64_t{k.descriptor.tmem} << 24 ^
       std::uint64_t{k.descriptor.line} << 40) *
      0x94D049BB133111EBull;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

// Works out how many bytes the load may read, then either restores the TMEM contents of an
// identical earlier load or runs the load and remembers its result.
void Interp::op_load(RunContext& ctx, std::uint32_t w0, std::uint32_t w1) {
  if (texture_image.size == 255) {
    kelo::log::warn(TARGET, "texture load before G_SETTIMG");
    return;
  }
  const std::uint8_t op = gbi::opcode(w0);
  // A palette load reads a fixed 512 bytes, whatever number of entries it asks for.
  std::size_t bytes = 512;
  if (op != gbi::LOADTLUT) {
    std::size_t n;
    // Counts texels from the start of the image to the last one needed, including the rows skipped
    // before the first.
    if (op == gbi::LOADBLOCK) n = std::size_t{w0 & 0xFFF} * texture_image.width + ((w1 >> 12) & 0xFFF) + 1;
    else n = std::size_t{texture_image.width} * (((w1 & 0xFFF) >> 2) + 1);
    const std::size_t bits = n << (texture_image.size + 2);
    bytes = (bits + 7) / 8;
  }
  // Odd command words cannot ask for more than 4 MiB, and 16 bytes past the computed end are read
  // as well.
  const std::size_t length = std::min<std::size_t>(bytes, 0x400000) + 16;
  const std::uint64_t before_revision = tmem.bytes.revision();
  // A load writes TMEM from the TMEM it finds, its command words, the image's size and width, the
  // descriptor of its tile and the bytes it reads alone: with all of them as at a load that ran
  // before (in this task or an earlier one), TMEM becomes what it became then, under the same
  // revision, so that what was keyed by that revision (the texture keys) still holds.
  const unsigned tile = (w1 >> 24) & 7;
  // The image address is not part of the key: the same bytes at another address give the same
  // TMEM. The bytes themselves are compared below, since the game may have overwritten them.
  const LoadKey key{before_revision, w0, w1, tmem.image.width, tmem.image.size, tmem.tiles[tile]};
  const bool memoised = length <= LOAD_MEMO_MAX_BYTES;
  LoadResult* known = nullptr;
  if (memoised) {
    // games repeat one load over and over: the entry of the last load is tried before the memo
    if (last_load_.result && last_load_.key == key) {
      known = last_load_.result;
    } else if (auto it = load_memo_.find(key); it != load_memo_.end()) {
      known = &it->second;
    }
  }
  // A known load compares the bytes it reads where they lie when the memory allows; any other
  // reads them into load_buffer.
  auto read = [&] {
    // read_bytes writes every byte it is given (zeros where memory cannot be read), so the buffer
    // needs no clearing first
    load_buffer.resize(length);
    ctx.bytes(texture_image.address, load_buffer);
    return std::span<const std::uint8_t>(load_buffer);
  };
  std::span<const std::uint8_t> source;
  if (known) {
    if (const RunContext::Direct d = ctx.direct(texture_image.address, length); d.bytes) source = {d.bytes, length};
  }
  // `length` is at least 16, so an empty span can only mean that no direct range was found.
  if (source.empty()) source = read();
  const bool hit = known && std::equal(source.begin(), source.end(), known->source.begin(), known->source.end());
  // On a miss, bytes that were compared in place are copied, so a load that really runs takes its
  // data from load_buffer.
  if (!hit && source.data() != load_buffer.data()) source = read();
  if (hit) {
    // When the revision already is the remembered one, TMEM holds these contents and the copy is
    // skipped.
    if (known->revision != before_revision) {
      tmem.bytes.raw() = *known->contents;
      tmem.bytes.set_revision(known->revision);
    }
    // The hit path bypasses load_command, so the size record that G_LOADTILE sets has to be
    // written here.
    if (op == gbi::LOADTILE) tmem.set_tile_size(kelo_formats::decode_settilesize(w0, w1));
    last_load_.key = key;
    last_load_.result = known;
  } else if (tmem_load(w0, w1, source) && memoised) {
    // Checked before the new entry goes in, so the memo can pass its budget by one entry. It is
    // dropped whole; `known` and last_load_.result then point to nothing, but the first is not
    // used again and the second is set below.
    if (load_memo_bytes_ > LOAD_MEMO_BUDGET) {
      load_memo_.clear();
      load_memo_bytes_ = 0;
    }
    LoadResult& r = load_memo_[key];
    load_memo_bytes_ += source.size() + sizeof(kelo_formats::tmem::TmemBytes::Array);
    r.source.assign(source.begin(), source.end());
    r.revision = tmem.bytes.revision();
    // An entry whose source bytes have changed is overwritten and reuses its array.
    if (!r.contents) r.contents = std::make_unique<kelo_formats::tmem::TmemBytes::Array>();
    *r.contents = tmem.bytes.raw();
    last_load_.key = key;
    last_load_.result = &r;
  }
  // Games reload the same texture for every material: a load that leaves TMEM as it was is not
  // counted, so that the tile memos stay current (they check the tile descriptors and sizes
  // themselves).
  const bool same_tmem = tmem.bytes.revision() == before_revision;
  texture_loads += !same_tmem;
  // G_LOADTILE also sets its tile's size record
  if (op == gbi::LOADTILE) size_words_[w1 >> 24 & 7] = 0;
  setup_changed(!same_tmem || op == gbi::LOADTILE);
}

// ---- Marker words --------------------------------------------------------------------------------

void Interp::op_noop(RunContext&, std::uint32_t w0, std::uint32_t w1) {
  // A G_NOOP can carry a marker in w1: letters that set the widescreen, anchor, HUD or split-view
  // state for what follows. A w1 that matches none changes nothing but this counter.
  ++merge_epoch_;
  const std::uint32_t top = w1 >> 8;
  const char last = static_cast<char>(w1 & 0xFF);
  // '0' and '1' differ in the lowest bit alone, so masking it lets one test accept both markers.
  if ((w1 & ~1u) == tag("HVW0")) {
    wide = w1 == tag("HVW1");
  } else if (top == prefix("HVV") && (last == 'T' || last == 'M' || last == 'B')) {
    vanchor = last == 'T' ? 0 : last == 'M' ? 1 : 2;
  } else if (top == prefix("HVA") && (last == 'L' || last == 'C' || last == 'R')) {
    anchor = last == 'L' ? 0 : last == 'C' ? 1 : 2;
  } else if ((w1 & ~1u) == tag("HVH0")) {
    hud = w1 == tag("HVH1");
  } else if (top == prefix("HVE") && (w1 & 0xFF) <= 15) {
    // The last byte is the slot number itself, not a digit: 0x48564503 selects slot 3. Numbers
    // above 15 match no marker.
    hud_element = static_cast<std::uint8_t>(w1 & 0xFF);
  } else if (top == prefix("HVS")) {
    // The split view comes in two markers, each with two 12-bit numbers in w0. X only stores its
    // pair and Y combines it with its own and switches the view on, so X must come first. Another
    // last letter switches it off.
    const float first = static_cast<float>((w0 >> 12) & 0xFFF), second = static_cast<float>(w0 & 0xFFF);
    if (last == 'X') {
      split_x = {first, second};
    } else if (last == 'Y') {
      split_view = SplitView{1, split_x[0], first, split_x[1], second};
    } else {
      split_view.active = 0;
    }
  }
}

}  // namespace interp

// ---- Pixel fills ---------------------------------------------------------------------------------

std::uint32_t pixel_fill_list(std::vector<std::uint8_t>& bytes, std::uint32_t framebuffer,
                              std::span<const std::uint32_t> indices, std::uint16_t colour) {
  // Pads to a whole command, so a list appended at 13 bytes starts at 16. The returned offset is
  // that padded start.
  bytes.resize((bytes.size() + 7) / 8 * 8, 0);
  const auto start = static_cast<std::uint32_t>(bytes.size());
  auto word = [&](std::uint32_t w) {
    // Highest byte first, the order in which run_commands reads its words.
    bytes.push_back(static_cast<std::uint8_t>(w >> 24));
    bytes.push_back(static_cast<std::uint8_t>(w >> 16));
    bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    bytes.push_back(static_cast<std::uint8_t>(w));
  };
  auto command = [&](std::uint32_t w0, std::uint32_t w1) {
    word(w0);
    word(w1);
  };
  // Room for one rectangle per index plus the six fixed commands, 8 bytes each.
  bytes.reserve(bytes.size() + 8 * (indices.size() + 6));
  // Selects `framebuffer` as a 16-bit colour image (size 2) 320 pixels wide.
  command(interp::gbi::word(interp::gbi::SETCIMG, 0x10013F), framebuffer);
  command(interp::gbi::word(interp::gbi::RDPPIPESYNC), 0);
  // Goes through merge_field with shift 20 and length 2: both bits of that field are set and the
  // rest of othermode_h is left alone.
  command(interp::gbi::word(interp::gbi::SETOTHERMODE_H, 0x001402), 0x00300000u);
  command(interp::gbi::word(interp::gbi::SETSCISSOR), 0x005003C0u);
  // The colour goes into both halves because set_fill_colours decodes them as two separate fill
  // colours; a difference would show between neighbouring pixels.
  command(interp::gbi::word(interp::gbi::SETFILLCOLOR), std::uint32_t{colour} | std::uint32_t{colour} << 16);
  for (std::uint32_t i : indices) {
    // Indices outside the 320 x 240 picture are skipped, and the others are still drawn.
    if (i >= 320u * 240u) continue;
    // Packs the pixel in quarter units, x above y: index 325 is x 5, y 1 and gives 0x14004. The
    // same word serves as both corners, since a rectangle in fill mode includes its far edge and
    // so covers one pixel.
    const std::uint32_t p = (i % 320) << 14 | (i / 320) << 2;
    command(interp::gbi::word(interp::gbi::FILLRECT, p), p);
  }
  command(interp::gbi::word(interp::gbi::ENDDL), 0);
  return start;
}

}  // namespace kelo_gfx
