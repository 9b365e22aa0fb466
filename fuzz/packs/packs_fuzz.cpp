// Arbitrary bytes as a pack's index file and bridge table: the readers never crash, a path they
// accept never climbs out of the pack or starts at a root, and bridge rows hold accepted forms only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "zephlyn/packs/index.h"

using namespace zephlyn::packs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (valid_utf8(text)) {
    if (auto entries = parse_index(text)) {
      for (const IndexEntry& e : *entries) {
        const auto rel = index_relative_path(e.path);
        if (!rel) continue;
        if (rel->empty() || rel->front() == '/' || rel->find('\\') != std::string::npos) __builtin_trap();
        for (std::size_t at = 0; at <= rel->size();) {
          const std::size_t slash = std::min(rel->find('/', at), rel->size());
          if (rel->substr(at, slash - at) == "..") __builtin_trap();
          at = slash + 1;
        }
      }
    }
  }
  std::unordered_set<std::uint64_t> keys;
  for (const BridgeRow& row : parse_bridge(text)) {
    if (!is_pack_hash(row.hash) || !keys.insert(row.key).second) __builtin_trap();
  }
  if (!valid_utf8(utf8_lossy(text))) __builtin_trap();
  (void)trim(text);
  return 0;
}
