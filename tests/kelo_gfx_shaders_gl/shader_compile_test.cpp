/*
 * Compiles and links generated shader modules on a live GL driver and checks the key reduction
 * that lets draws share programs. sweep_keys builds one fixed list of keys; the sharded sweep
 * turns its slice of that list into text with shader_source and hands the text, behind a stage
 * prelude, to gl::build_program. The tests on the key list and its canonical forms make no GL
 * calls and compare keys and text. The sweep's shards share one context, which has to exist before
 * the first GL call, while the later context tests create their own.
 */
#include "kelo_gfx/combiner.h"
#include "kelo_gfx/gl/context.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using namespace kelo_gfx::combiner;
namespace gl = kelo_gfx::gl;

// Shard p takes keys p, p + 8, p + 16 and so on, so the shards split the list without overlap; 640
// keys give 80 to each.
constexpr int SHARDS = 8;
// The edge grid offers 5 * 4 * 3 * 2 = 120 keys and the random loop fills the remaining 520.
constexpr std::size_t SWEEP_KEYS = 640;

// A deterministic spread of shader keys: every draw mode, blend kind and alpha test, both cycle
// modes, with random selectors (including the out-of-table ones) and random blender cycles.
std::vector<ShaderKey> sweep_keys() {
  // The seed is fixed because each shard rebuilds the list for itself: a list that differed
  // between calls would leave some keys untested.
  std::mt19937_64 rng(0x5eed'c0b1'4e55ULL);
  std::unordered_set<ShaderKey> seen;
  std::vector<ShaderKey> keys;
  auto add = [&](const ShaderKey& k) {
    if (seen.insert(k).second) keys.push_back(k);
  };
  auto cycle = [&] {
    // One draw gives four two-bit selectors, lowest bits first: a low byte of 0xE4 becomes 0, 1,
    // 2, 3.
    const std::uint64_t r = rng();
    return BlendCycle{std::uint8_t(r & 3), std::uint8_t(r >> 2 & 3), std::uint8_t(r >> 4 & 3),
                      std::uint8_t(r >> 6 & 3)};
  };
  // The edges: each mode with each alpha test, blend kind and cycle count on one combiner.
  for (int mode = 0; mode < 5; ++mode) {
    for (int test = 0; test < 4; ++test) {
      for (int kind = 0; kind < 3; ++kind) {
        for (int two = 0; two < 2; ++two) {
          ShaderKey k;
          k.mode = DrawMode(mode);
          k.combiner = {pack_mux({1, 15, 4, 7, 1, 7, 4, 7}, {0, 2, 13, 5, 0, 2, 0, 6}), two == 1};
          // Braced initialisers run left to right, so the draw for the first cycle precedes the
          // draw for the last one and the sequence does not depend on the compiler.
          k.blend = {two == 1 ? std::optional<BlendCycle>(cycle()) : std::nullopt, cycle(), BlendKind(kind),
                     AlphaTest(test)};
          k.alpha_cvg_sel = (mode + test) % 2 == 0;
          add(k);
        }
      }
    }
  }
  while (keys.size() < SWEEP_KEYS) {
    ShaderKey k;
    const std::uint64_t r = rng();
    // Two thirds of the draws of mode 4 fall back to mode 0, leaving mode 4 about 1 in 15 random
    // keys and mode 0 about 1 in 3.
    k.mode = DrawMode(r % 5 == 4 && (r >> 8) % 3 != 0 ? 0 : r % 5);
    // Bit 3 sets the combiner's cycle count and bit 4 the blender's, so the two can disagree here,
    // unlike in the grid.
    k.combiner = {rng() & 0x00FF'FFFF'FFFF'FFFFULL, (r >> 3 & 1) != 0};
    k.blend.pre = (r >> 4 & 1) ? std::optional<BlendCycle>(cycle()) : std::nullopt;
    k.blend.last = cycle();
    // Maps the two bits 0, 1, 2, 3 to kinds 0, 0, 1, 2, which keeps the cast within the three
    // kinds.
    k.blend.kind = BlendKind(r >> 5 & 3 ? (r >> 5 & 3) - 1 : 0);
    k.blend.alpha_test = AlphaTest(r >> 7 & 3);
    k.alpha_cvg_sel = (r >> 9 & 1) != 0;
    add(k);
  }
  return keys;
}

// One GL context serves the whole suite, since gtest makes a new fixture object for each test. A
// failed creation leaves the pointer null, which the test body checks before it calls GL.
class ShaderCompile : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    auto made = gl::Context::create_surfaceless();
    ASSERT_TRUE(made) << made.error();
    context_ = new gl::Context(std::move(made).value());
  }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  static gl::Context* context_;
};
gl::Context* ShaderCompile::context_ = nullptr;

std::string describe(const ShaderKey& k, bool n64) {
  return fmt::format("mode {} mux {:#x} two_cycle {} kind {} alpha_test {} cvg_sel {} n64_filter {}", int(k.mode),
                     k.combiner.mux, k.combiner.two_cycle, int(k.blend.kind), int(k.blend.alpha_test), k.alpha_cvg_sel,
                     n64);
}

TEST_P(ShaderCompile, SweepCompilesAndLinks) {
  ASSERT_NE(context_, nullptr);
  const std::vector<ShaderKey> keys = sweep_keys();
  ASSERT_GE(keys.size(), SWEEP_KEYS);
  int programs = 0;
  for (std::size_t i = std::size_t(GetParam()); i < keys.size(); i += SHARDS) {
    for (bool n64 : {false, true}) {
      const ShaderKey& key = keys[i];
      const std::string text = shader_source(key, n64);
      // Both stages get the same module text; the prelude in front picks the entry point.
      auto program = gl::build_program({{GL_VERTEX_SHADER, {stage_prelude(Stage::VsMain), text}},
                                        {GL_FRAGMENT_SHADER, {stage_prelude(Stage::FsMain), text}}});
      // Fatal because program->id is read below; it also ends this shard at its first bad key.
      ASSERT_TRUE(program) << describe(key, n64) << "\n" << program.error() << "\n" << text;
      // The block the renderer fills per draw keeps its size in every module.
      const GLuint block = glGetUniformBlockIndex(program->id, std::string(UNIFORM_BLOCK).c_str());
      ASSERT_NE(block, GL_INVALID_INDEX) << describe(key, n64);
      GLint size = 0;
      glGetActiveUniformBlockiv(program->id, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
      EXPECT_EQ(size, GLint(UNIFORM_BLOCK_SIZE)) << describe(key, n64);
      glDeleteProgram(program->id);
      ++programs;
      if (key.mode == DrawMode::DepthImage) {
        auto depth = gl::build_program({{GL_VERTEX_SHADER, {stage_prelude(Stage::VsMain), text}},
                                        {GL_FRAGMENT_SHADER, {stage_prelude(Stage::FsDepth), text}}});
        ASSERT_TRUE(depth) << describe(key, n64) << "\n" << depth.error() << "\n" << text;
        glDeleteProgram(depth->id);
        ++programs;
      }
    }
  }
  EXPECT_GT(programs, 0);
  RecordProperty("programs", programs);
}

INSTANTIATE_TEST_SUITE_P(Shards, ShaderCompile, ::testing::Range(0, SHARDS));

TEST(ShaderSweep, KeysAreDistinctAndCoverEveryMode) {
  const std::vector<ShaderKey> keys = sweep_keys();
  EXPECT_EQ(std::unordered_set<ShaderKey>(keys.begin(), keys.end()).size(), keys.size());
  int modes[5] = {};
  for (const auto& k : keys) ++modes[int(k.mode)];
  // The grid alone gives 4 * 3 * 2 = 24 keys per mode, so this bound does not hang on the random
  // part.
  for (int m = 0; m < 5; ++m) EXPECT_GT(modes[m], 10) << "mode " << m;
}

// The renderer's program cache holds canonical keys. Over the sweep: each key's module text is that
// of its canonical key, one text has one canonical key, and the programs the sweep needs shrink from
// one per key to one per text.
TEST(ShaderSweep, CanonicalKeysKeepTheTextAndShareEachModule) {
  const std::vector<ShaderKey> keys = sweep_keys();
  std::size_t before = 0, after = 0;
  for (bool n64 : {false, true}) {
    std::unordered_map<std::string, ShaderKey> by_text;
    std::unordered_set<ShaderKey> canonical_keys;
    for (const ShaderKey& key : keys) {
      const ShaderKey c = canonical(key);
      const std::string text = shader_source(key, n64);
      ASSERT_EQ(shader_source(c, n64), text) << describe(key, n64);
      // A reduced key must reduce to itself, or a cache lookup with it could miss its own entry.
      EXPECT_EQ(canonical(c), c) << describe(key, n64);
      // try_emplace keeps the first canonical key seen for a text, so a later key with that text
      // is held against it.
      const auto [it, fresh] = by_text.try_emplace(text, c);
      EXPECT_TRUE(fresh || it->second == c) << "two canonical keys give one text: " << describe(key, n64);
      // A depth-image key needs a second program, its depth stage.
      before += key.mode == DrawMode::DepthImage ? 2 : 1;
      // Ten keys with one canonical key add 10 to before and 1 to after, or 20 and 2 for depth
      // images.
      if (canonical_keys.insert(c).second) after += c.mode == DrawMode::DepthImage ? 2 : 1;
    }
  }
  EXPECT_LT(after, before);
  RecordProperty("programs_before", int(before));
  RecordProperty("programs_after", int(after));
  std::printf("sweep of %zu keys, both filters: %zu programs before, %zu with canonical keys\n", keys.size(), before,
              after);
}

}  // namespace

namespace {

TEST(GlContext, ReportsCompileErrorsWithTheDriverLog) {
  auto context = gl::Context::create_surfaceless();
  ASSERT_TRUE(context) << context.error();
  EXPECT_FALSE(context->renderer().empty());
  const std::string broken = "void main() { undeclared_name = 1.0; }\n";
  auto program = gl::build_program({{GL_FRAGMENT_SHADER, {"#version 330 core\n", broken}}});
  ASSERT_FALSE(program);
  EXPECT_NE(program.error().find("compiling the fragment shader failed:\n"), std::string::npos) << program.error();
  EXPECT_NE(program.error().find("undeclared_name"), std::string::npos) << program.error();
  // A stage without main links nowhere: the fs_depth stage of a module that has no depth entry.
  const std::string text = kelo_gfx::combiner::shader_source({}, false);
  // A GLSL shader without main still compiles; the missing entry point shows up at link time.
  auto unlinked = gl::build_program({{GL_VERTEX_SHADER, {stage_prelude(Stage::VsMain), text}},
                                     {GL_FRAGMENT_SHADER, {stage_prelude(Stage::FsDepth), text}}});
  ASSERT_FALSE(unlinked);
  EXPECT_NE(unlinked.error().find("linking the program failed"), std::string::npos) << unlinked.error();
}

}  // namespace

namespace {

TEST(GlContext, ModuleInterfaceMatchesTheVertexLayout) {
  auto context = gl::Context::create_surfaceless();
  ASSERT_TRUE(context) << context.error();
  ShaderKey key;
  // A one-cycle key uses the second selector set, here texel 0 times shade. GL reports -1 for
  // attributes the linked program does not use, so the key has to need both colour and texture
  // coordinates.
  key.combiner = {pack_mux({15, 15, 31, 7, 7, 7, 7, 7}, {1, 15, 4, 7, 1, 7, 4, 7}), false};
  const std::string text = shader_source(key, false);
  auto program = gl::build_program({{GL_VERTEX_SHADER, {stage_prelude(Stage::VsMain), text}},
                                    {GL_FRAGMENT_SHADER, {stage_prelude(Stage::FsMain), text}}});
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(glGetAttribLocation(program->id, "pos"), 0);
  EXPECT_EQ(glGetAttribLocation(program->id, "color"), 1);
  EXPECT_EQ(glGetAttribLocation(program->id, "st"), 2);
  EXPECT_EQ(glGetAttribLocation(program->id, "st_clamp"), 3);
  EXPECT_EQ(glGetFragDataLocation(program->id, "frag_color"), 0);
  EXPECT_NE(glGetUniformLocation(program->id, std::string(TEXTURE0).c_str()), -1);
  glDeleteProgram(program->id);
}

}  // namespace
