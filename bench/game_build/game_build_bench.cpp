// The compile step of the game build (208 generated C files of a few hundred lines each, compiled by
// the shipped toolchain with the game flags) by worker count, the module lookup of a warm start, and
// the check of a cached module against its recorded digest that every start makes before loading it.
#include "kelo_cbuild/build.h"
#include "kelo_cbuild/cache.h"
#include "kelo_cbuild/cache_files.h"
#include "kelo_cbuild/file_io.h"
#include "kelo_cbuild/flags.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace kelo_cbuild::build;

// One source file: structs, tables, loops and branches in the shape of game code (about 300 lines).
std::string source_file(int n) {
  std::string s = fmt::format("/* generated file {} */\n", n);
  s += "typedef unsigned int u32; typedef int s32; typedef float f32;\n";
  s += "typedef struct { f32 pos[3]; f32 vel[3]; s32 state; u32 flags; } Actor;\n";
  s += fmt::format("static Actor actors_{}[64];\nstatic const s32 table_{}[256] = {{", n, n);
  for (int i = 0; i < 256; ++i) s += fmt::format("{}{}", i ? "," : "", (i * 37 + n) % 1000);
  s += "};\n";
  for (int f = 0; f < 24; ++f) {
    s += fmt::format(
        "s32 update_{0}_{1}(s32 count, f32 dt) {{\n"
        "  s32 i, hits = 0;\n"
        "  for (i = 0; i < count && i < 64; i++) {{\n"
        "    Actor* a = &actors_{0}[i];\n"
        "    a->pos[0] += a->vel[0] * dt; a->pos[1] += a->vel[1] * dt; a->pos[2] += a->vel[2] * dt;\n"
        "    switch (a->state) {{\n"
        "      case 0: a->vel[1] -= 9.8f * dt; break;\n"
        "      case 1: if (a->pos[1] < 0.0f) {{ a->pos[1] = 0.0f; a->vel[1] = -a->vel[1] * 0.5f; hits++; }} break;\n"
        "      case 2: a->flags ^= (u32)table_{0}[(i + {1}) & 255]; break;\n"
        "      default: a->state = (a->state + table_{0}[i]) & 3; break;\n"
        "    }}\n"
        "    if ((a->flags & 0x{2:x}u) != 0) hits += table_{0}[(hits + i) & 255] & 7;\n"
        "  }}\n"
        "  return hits;\n"
        "}}\n",
        n, f, 1u << (f % 31));
  }
  return s;
}

struct Tree {
  fs::path root = fs::temp_directory_path() / fmt::format("kelo_bench_build_{}", getpid());
  std::vector<std::string> listed;
  Tree() {
    fs::remove_all(root);
    const char* dirs[] = {"src/kernel", "src/app", "src/libultra/audio", "src/libultra/sp"};
    const int counts[] = {35, 105, 52, 16};  // 208 jobs
    int n = 0;
    for (int d = 0; d < 4; ++d)
      for (int i = 0; i < counts[d]; ++i, ++n) {
        const std::string rel = fmt::format("{}/file_{:03}.c", dirs[d], i);
        listed.push_back(rel);
        fs::create_directories((root / "tree" / rel).parent_path());
        (void)kelo_cbuild::write_file(root / "tree" / rel, source_file(n));
      }
    fs::create_directories(root / "native/include");
    (void)kelo_cbuild::write_file(root / "native/kelo_native.h", "#define KELO_NATIVE 1\n");
    const auto flags = expand_placeholders(game_flags(HOST_TARGET), root / "native", root / "tree");
    (void)kelo_cbuild::write_file(root / "flags.rsp", write_rsp(flags));
  }
  ~Tree() { fs::remove_all(root); }
};

void BM_CompileStep(benchmark::State& state) {
  static Tree tree;
  for (auto _ : state) {
    const fs::path obj = tree.root / "obj";
    fs::remove_all(obj);
    fs::create_directories(obj);
    CompileShared shared;
    shared.jobs = compile_jobs(tree.root / "tree", tree.listed, tree.root / "native/src", {}, obj);
    shared.zig = KELO_ZIG;
    shared.flags_rsp = tree.root / "flags.rsp";
    shared.workers = static_cast<unsigned>(state.range(0));
    compile_all(shared);
    if (!shared.failures.empty()) state.SkipWithError(shared.failures.front().display().c_str());
    if (shared.jobs.size() != 208) state.SkipWithError("not 208 jobs");
  }
}
BENCHMARK(BM_CompileStep)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A warm start: the lookup over a cache that holds a few modules of other builds and the one to find.
void BM_CacheLookup(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / fmt::format("kelo_bench_cache_{}", getpid());
  fs::remove_all(root);
  const std::string hash = flags_hash(HOST_TARGET);
  for (int i = 0; i < 6; ++i) {
    const fs::path d = root / "game" / fmt::format("1.5.1-{:016}-{}-0.14.0-c{:039}", i, hash, i);
    fs::create_directories(d);
    (void)kelo_cbuild::write_file(d / "kelogame.so", "x");
  }
  for (auto _ : state) {
    auto found = find_cached(root, "1.5.1-0000000000000003", flags_hash(HOST_TARGET), fmt::format("c{:039}", 3));
    if (!found) state.SkipWithError("not found");
    benchmark::DoNotOptimize(found);
  }
  fs::remove_all(root);
}
BENCHMARK(BM_CacheLookup)->Unit(benchmark::kMicrosecond);

// The module check of a start (the module read and hashed, build.json read), by module size: the demo's
// module is about 64 KiB, the game's about a megabyte. The file is in the page cache, as it is at a
// start after the first.
void BM_ModuleCheck(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("kelo_bench_module_check_{}", getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string bytes(static_cast<size_t>(state.range(0)), '\0');
  std::mt19937 random(1);
  for (char& c : bytes) c = static_cast<char>(random());
  const BuildOutput out = BuildOutput::make(dir);
  (void)kelo_cbuild::write_file(out.module, bytes);
  const auto digest = file_digest(out.module);
  if (!digest) state.SkipWithError(digest.error().message.c_str());
  (void)kelo_cbuild::write_file(out.json, fmt::format("{{\n  \"module_sha256\": \"{}\"\n}}\n", digest ? *digest : ""));
  for (auto _ : state) {
    const ModuleCheck checked = check_module(out);
    if (checked.verdict != ModuleCheck::Verdict::Whole) state.SkipWithError(checked.text.c_str());
    benchmark::DoNotOptimize(checked);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  fs::remove_all(dir);
}
BENCHMARK(BM_ModuleCheck)->Arg(64 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
