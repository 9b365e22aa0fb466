// The logging facade: leveled lines on stderr through spdlog, each with a module target such as
// "kelo_gfx::interp". The level defaults to warn; kelo::log::init_from_env applies SPDLOG_LEVEL.
#pragma once

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace kelo::log {

// The logger of one target; created on first use, all targets share one stderr sink.
std::shared_ptr<spdlog::logger> target(std::string_view name);
// Sets the default level (warn) and then the levels SPDLOG_LEVEL asks for.
void init_from_env();

template <class... A>
void error(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  target(t)->error(fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  auto l = target(t);
  if (l->should_log(spdlog::level::warn)) l->warn(fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  auto l = target(t);
  if (l->should_log(spdlog::level::info)) l->info(fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view t, fmt::format_string<A...> f, A&&... a) {
  auto l = target(t);
  if (l->should_log(spdlog::level::debug)) l->debug(fmt::format(f, std::forward<A>(a)...));
}

}  // namespace kelo::log
