/*
 * Checks the table that binds the names a game library imports to host functions. The import
 * header of the kit is parsed as text and gives the expected names and their order; the rows are
 * then compared with it, and their function pointers with the functions they should reach. The
 * last test goes through host_lookup instead and expects it to agree with every row of the same
 * table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kelo_game/dylib.h"
#include "kelo_platform/crt.h"
#include "kelo_platform/host_functions.h"
#include "kelo_platform/services.h"
#include "kelo_platform/start.h"
#include "kelo_platform/swap.h"
#include "kelo_platform/vaddr.h"

namespace {

using kelo_platform::HOST_FUNCTIONS;
using kelo_platform::HostCode;

// Collects the names from lines that are exactly X(name) or C(name). A file that cannot be opened
// yields an empty list, which the size check in the caller then reports.
std::vector<std::string> kit_import_names() {
  std::ifstream in(KELO_KIT_DIR "/dylib/kelo_dll_imports.h");
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 3 && (line[0] == 'X' || line[0] == 'C') && line[1] == '(' && line.back() == ')') {
      // Drops the two leading characters and the closing parenthesis: "X(memcpy)" has 9
      // characters, so 6 are taken from index 2.
      names.push_back(line.substr(2, line.size() - 3));
    }
  }
  return names;
}

TEST(HostFunctions, RowsFollowTheImportListOrder) {
  const std::vector<std::string> kit = kit_import_names();
  ASSERT_EQ(kit.size(), 60u);
  // Both sizes are asserted before the loop, which indexes the table with the header's positions.
  ASSERT_EQ(HOST_FUNCTIONS.size(), 60u);
  for (std::size_t k = 0; k < kit.size(); ++k) {
    const auto& row = HOST_FUNCTIONS[k];
    EXPECT_EQ(row.name, kit[k]) << k;
    // name_len counts the terminating zero, so "memcpy" has 7.
    EXPECT_EQ(row.name_len, std::strlen(row.name) + 1) << row.name;
    EXPECT_NE(row.function, nullptr) << row.name;
  }
}

// Returns null for a name without a row, which fails the comparisons below because they expect the
// address of a real function.
HostCode row(const char* name) {
  for (const auto& r : HOST_FUNCTIONS) {
    if (std::strcmp(r.name, name) == 0) return r.function;
  }
  return nullptr;
}

// Brings functions of different signatures to the one pointer type of the table, for comparison
// only; a call must first cast back to the real signature.
template <class F>
HostCode code(F* f) {
  return reinterpret_cast<HostCode>(f);
}

TEST(HostFunctions, RowsCallTheirFunctions) {
  const HostCode noop = code(&kelo_platform::host_noop);
  for (const char* n : {"osCreatePiManager", "osCreateViManager", "osInvalDCache", "osSpTaskYield",
                        "osViSetSpecialFeatures", "osWritebackDCache", "osWritebackDCacheAll"}) {
    EXPECT_EQ(row(n), noop) << n;
  }
  // The totals catch what the name checks cannot: a further row bound to the no-op or zero
  // function by mistake.
  int noops = 0, zeros = 0;
  for (const auto& r : HOST_FUNCTIONS) {
    noops += r.function == noop;
    zeros += r.function == code(&kelo_platform::host_zero);
  }
  EXPECT_EQ(noops, 7);
  EXPECT_EQ(zeros, 2);
  EXPECT_EQ(row("__osGetCurrFaultedThread"), code(&kelo_platform::host_zero));
  EXPECT_EQ(row("osSpTaskYielded"), code(&kelo_platform::host_zero));
  EXPECT_EQ(reinterpret_cast<std::uint64_t (*)()>(row("__osGetCurrFaultedThread"))(), 0u);

  EXPECT_EQ(row("mio0_decompress"), code(&mio0_decompress));
  EXPECT_EQ(row("osInitialize"), code(&osInitialize));
  EXPECT_EQ(row("osVirtualToPhysical"), code(&osVirtualToPhysical));
  EXPECT_EQ(row("kelo_direct_start"), code(&kelo_direct_start));
  EXPECT_EQ(row("kelo_fatal"), code(&kelo_fatal));
  EXPECT_EQ(row("kelo_log"), code(&kelo_log));
  EXPECT_EQ(row("kelo_p2_pilot_env"), code(&kelo_p2_pilot_env));
  EXPECT_EQ(row("kelo_swap"), code(&kelo_swap));
  EXPECT_EQ(row("kelo_to_host"), code(&kelo_to_host));
  EXPECT_EQ(row("kelo_to_vaddr"), code(&kelo_to_vaddr));
  EXPECT_EQ(row("ldiv"), code(&kelo_platform::crt::ldiv));
  EXPECT_EQ(row("memcpy"), code(&kelo_platform::crt::memcpy));
  EXPECT_EQ(row("memset"), code(&kelo_platform::crt::memset));
  EXPECT_EQ(row("powf"), code(&kelo_platform::crt::powf));
  EXPECT_EQ(row("sqrtf"), code(&kelo_platform::crt::sqrtf));
  EXPECT_EQ(row("strlen"), code(&kelo_platform::crt::strlen));
}

TEST(HostFunctions, LookupNeedsTheWholeName) {
  using kelo_game::dylib::host_lookup;
  EXPECT_EQ(host_lookup("memcpy"), reinterpret_cast<void*>(&kelo_platform::crt::memcpy));
  EXPECT_EQ(host_lookup("strlen"), reinterpret_cast<void*>(&kelo_platform::crt::strlen));
  EXPECT_EQ(host_lookup("osViSetSpecialFeatures"), reinterpret_cast<void*>(&kelo_platform::host_noop));
  EXPECT_EQ(host_lookup("osViSet"), nullptr);  // a prefix of row names
  EXPECT_EQ(host_lookup("memcpy2"), nullptr);  // a row name is a prefix of it
  EXPECT_EQ(host_lookup("MEMCPY"), nullptr);
  EXPECT_EQ(host_lookup(""), nullptr);
  // Two rows with one name but different functions would fail here, since a lookup can return only
  // one of them.
  for (const auto& r : HOST_FUNCTIONS) {
    EXPECT_EQ(host_lookup(r.name), reinterpret_cast<void*>(r.function)) << r.name;
  }
}

}  // namespace
