/*
 * Gives each module target its own spdlog logger, kept in spdlog's registry and made under a lock
 * on first use, with one stderr sink behind them all.
 */
#include "kelo_base/log.h"

#include <spdlog/cfg/env.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>
#include <string>

namespace kelo::log {
namespace {
std::mutex g_lock;
spdlog::sink_ptr sink() {
  static spdlog::sink_ptr s = [] {
    auto k = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    k->set_formatter(
        std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%dT%H:%M:%SZ %-5l %n] %v", spdlog::pattern_time_type::utc));
    return k;
  }();
  return s;
}
}  // namespace

std::shared_ptr<spdlog::logger> target(std::string_view name) {
  std::string n(name);
  if (auto l = spdlog::get(n)) return l;
  std::lock_guard g(g_lock);
  // Another thread may have registered the name while this one waited for the lock, and spdlog
  // throws on a duplicate name.
  if (auto l = spdlog::get(n)) return l;
  auto l = std::make_shared<spdlog::logger>(n, sink());
  l->set_level(spdlog::get_level());
  spdlog::initialize_logger(l);
  return l;
}

void init_from_env() {
  // Set first, so that levels from the environment override it.
  spdlog::set_level(spdlog::level::warn);
  spdlog::cfg::load_env_levels();
}

}  // namespace kelo::log
