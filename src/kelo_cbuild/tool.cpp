#include "kelo_cbuild/tool.h"

#include "kelo_base/ascii.h"
#include "kelo_base/debug_fmt.h"
#include "kelo_base/printable.h"
#include "kelo_base/utf8.h"
#include "kelo_cbuild/file_io.h"
#include "kelo_cbuild/flags.h"
#include "kelo_sys/clock.h"
#include "kelo_sys/files.h"
#include "kelo_sys/process.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <latch>
#include <system_error>
#include <thread>

namespace kelo_cbuild::build {

namespace fs = std::filesystem;

namespace {

// What marks a compiler's line as a warning.
constexpr std::string_view WARNING_MARK = ": warning:";

}  // namespace

namespace {

std::string argument_list(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + kelo::debug_string(args[i]);
  return out + "]";
}

// The phrases of a tool's output that point at the machine (disk, virus scanner, another program)
// rather than the build, each with the errno of the cause it names where that is one the texts tell
// by itself (a full drive or disk quota), else 0.
struct MachinePhrase {
  std::string_view phrase;
  int code;
};
constexpr MachinePhrase MACHINE_PHRASES[] = {
    {"no space left", ENOSPC}, {"not enough space", ENOSPC}, {"disk quota exceeded", EDQUOT},
    {"access is denied", 0},   {"permission denied", 0},     {"being used by another process", 0},
};

// The first phrase of MACHINE_PHRASES in text (letter case ignored); none when it holds none.
std::optional<MachinePhrase> machine_phrase(std::string text) {
  for (char& c : text) c = kelo::ascii_lower(c);
  for (const MachinePhrase& p : MACHINE_PHRASES)
    if (text.find(p.phrase) != std::string::npos) return p;
  return std::nullopt;
}

}  // namespace

namespace {

// The mark of a line of the tool's without text: the mark without its blank.
constexpr std::string_view BARE_MARK = TOOL_LINE_MARK.substr(0, TOOL_LINE_MARK.size() - 1);

// The stretches of a tool's output that a text quotes, in their order: text, or a place where bytes were
// left out (their count, text empty).
struct Piece {
  std::string_view text;
  std::uint64_t left_out = 0;
};

// The first and the last QUOTED_BYTES of a stream (of what was kept: its head before the cut, its tail
// after it), with the count of the bytes between them.
void quoted_pieces(const ToolStream& s, std::vector<Piece>& pieces) {
  const std::string_view bytes = s.bytes;
  if (s.left_out == 0 && bytes.size() <= 2 * QUOTED_BYTES) {
    pieces.push_back({bytes});
    return;
  }
  const size_t cut = std::min(s.cut, bytes.size());
  const size_t head = std::min(QUOTED_BYTES, cut);
  const size_t tail = std::min(QUOTED_BYTES, bytes.size() - (s.left_out ? cut : head));
  pieces.push_back({bytes.substr(0, head)});
  pieces.push_back({{}, bytes.size() - head - tail + s.left_out});
  pieces.push_back({bytes.substr(bytes.size() - tail)});
}

}  // namespace

std::string left_out_line(std::uint64_t bytes) { return fmt::format("[... {} bytes left out ...]", bytes); }

std::string output_log(const ToolOutput& output) {
  std::string text;
  for (const ToolStream* s : {&output.out, &output.err}) {
    const std::string_view bytes = s->bytes;
    const size_t cut = std::min(s->cut, bytes.size());
    text += kelo::printable_output(bytes.substr(0, cut));
    if (s->left_out)
      text += fmt::format("{}{}\n", text.empty() || text.ends_with('\n') ? "" : "\n", left_out_line(s->left_out));
    text += kelo::printable_output(bytes.substr(cut));
  }
  return text;
}

std::string quoted_output(const ToolStream& out, const ToolStream& err) {
  std::vector<Piece> pieces;
  quoted_pieces(out, pieces);
  quoted_pieces(err, pieces);
  std::vector<std::string> lines;
  std::string line;
  bool open = false;  // a line of the tool's is under way
  const auto end_line = [&] {
    if (!open) return;
    lines.push_back(line.empty() ? std::string(BARE_MARK) : std::string(TOOL_LINE_MARK) + kelo::printable_output(line));
    line.clear();
    open = false;
  };
  for (const Piece& p : pieces) {
    if (p.left_out) {
      end_line();
      lines.push_back("  " + left_out_line(p.left_out));
      continue;
    }
    for (const char c : p.text) {
      if (c == '\n') {
        open = true;
        end_line();
        continue;
      }
      line.push_back(c);
      open = true;
    }
  }
  end_line();
  while (!lines.empty() && lines.back() == BARE_MARK) lines.pop_back();
  std::string text;
  for (const std::string& l : lines) text += (text.empty() ? "" : "\n") + l;
  return text;
}

std::string tool_name(const fs::path& program, std::string_view first) {
  return fmt::format("{} {}", kelo::printable(program), kelo::printable(first));
}

std::string dropped_output_note(const fs::path& program, std::string_view first, std::uint64_t dropped) {
  if (dropped == 0) return {};
  return fmt::format(
      "{}: {} bytes of its output were left out of its log, which keeps the first and the last {} bytes of each "
      "stream",
      tool_name(program, first), dropped, kelo_sys::process::MAX_CAPTURE_BYTES / 2);
}

BuildResult<ToolOutput> run_tool(const fs::path& program, const std::vector<std::string>& args,
                                 std::chrono::nanoseconds limit, const fs::path& cwd, int nice,
                                 std::uint64_t output_limit, std::stop_token stop) {
  kelo_sys::process::RunOptions options;
  options.limit_ns = static_cast<std::uint64_t>(limit.count());
  // A tool stopped (a compiler that waits for a terminal it does not have) would wait out its limit.
  options.stopped_limit_ns = kelo_sys::process::STOPPED_LIMIT_NS;
  options.stop = std::move(stop);
  options.cwd = cwd;
  options.nice = nice;
  if (output_limit) options.max_capture = std::min(output_limit, kelo_sys::process::MAX_CAPTURE_BYTES);
  options.flood_bytes = output_limit;
  auto run = kelo_sys::process::run_captured(program, args, options);
  if (!run) {
    return kelo::unexpected(
        BuildError::io(fmt::format("running {} {}: {}", kelo::printable(program), argument_list(args),
                                   kelo_sys::os_error_text(run.error().code))));
  }
  const std::string first = args.empty() ? std::string() : args.front();
  ToolOutput output{{std::move(run->out), run->out_cut, run->dropped_out},
                    {std::move(run->err), run->err_cut, run->dropped_err},
                    run->status,
                    dropped_output_note(program, first, run->dropped_out + run->dropped_err)};
  const std::string quoted = quoted_output(output.out, output.err);
  // The tool's lines come last, each marked as the tool's.
  const std::string said = quoted.empty() ? std::string() : ":\n" + quoted;
  const std::string name = tool_name(program, first);
  if (run->flooded) {
    BuildError flooded =
        BuildError::tool(fmt::format("{} printed more than {} bytes and was stopped{}", name, output_limit, said));
    flooded.stopped = flooded.flooded = true;
    return kelo::unexpected(std::move(flooded));
  }
  if (run->timed_out) {
    BuildError late = BuildError::tool(fmt::format("{} timed out after {} s and was stopped{}", name,
                                                   std::chrono::duration<double>(limit).count(), said));
    late.stopped = true;
    return kelo::unexpected(std::move(late));
  }
  if (run->stalled) {
    BuildError stalled = BuildError::tool(fmt::format(
        "{} was stopped by a signal and did not go on within {} s, so it was ended{}", name,
        std::chrono::duration<double>(std::chrono::nanoseconds(kelo_sys::process::STOPPED_LIMIT_NS)).count(), said));
    stalled.stopped = stalled.stalled = true;
    return kelo::unexpected(std::move(stalled));
  }
  if (run->status == 0 && run->signal == 0) return output;
  const BuildError::Ended ended = run->signal ? BuildError::Ended::Killed : BuildError::Ended::Failed;
  const auto failed = [ended](BuildError e) {
    e.ended = ended;
    return kelo::unexpected(std::move(e));
  };
  // A full drive or quota is told as such, as a failed write of the program's own is.
  const auto machine = [&failed, &cwd](std::string text, int code) {
    BuildError e = BuildError::io(std::move(text));
    e.code = code;
    if (code) e.at = cwd.native();
    return failed(std::move(e));
  };
  if (const std::optional<MachinePhrase> p = machine_phrase(output.out.bytes + output.err.bytes))
    return machine(fmt::format("{} failed{}", name, said), p->code);
  // Killed on a drive that is all but full: most likely for want of room, which a tool that writes its
  // output through a mapping (the linker) learns as SIGBUS, with nothing printed.
  if (run->signal && !cwd.empty()) {
    if (auto free = kelo_sys::files::free_bytes(cwd); free && *free < FULL_DRIVE_BYTES) {
      return machine(fmt::format("{} failed (signal: {}) with {} KiB free on the drive of {}{}", name, run->signal,
                                 *free / 1024, kelo::printable(cwd), said),
                     ENOSPC);
    }
  }
  const std::string status =
      run->signal ? fmt::format("signal: {}", run->signal) : fmt::format("exit code: {}", run->status);
  return failed(BuildError::tool(fmt::format("{} failed ({}){}", name, status, said)));
}

unsigned worker_count(unsigned processors) { return processors == 0 ? 4 : std::min(processors, 8u); }

std::vector<size_t> longest_first(const std::vector<JobCost>& costs) {
  double known_ns = 0, known_bytes = 0;
  bool any_known = false;
  for (const JobCost& c : costs) {
    if (!c.previous_ns) continue;
    any_known = true;
    known_ns += static_cast<double>(*c.previous_ns);
    known_bytes += static_cast<double>(c.source_bytes);
  }
  const double ns_per_byte = known_bytes > 0 ? known_ns / known_bytes : 0;
  std::vector<double> estimate;
  estimate.reserve(costs.size());
  for (const JobCost& c : costs) {
    const double bytes = static_cast<double>(c.source_bytes);
    estimate.push_back(c.previous_ns ? static_cast<double>(*c.previous_ns) : any_known ? bytes * ns_per_byte : bytes);
  }
  std::vector<size_t> order(costs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return estimate[a] > estimate[b]; });
  return order;
}

void compile_worker(CompileShared& shared) {
  for (;;) {
    if (shared.stop.stop_requested()) return;  // a job was stopped: the build ends with it
    const size_t started = shared.next_job.fetch_add(1);
    if (started >= shared.jobs.size()) return;
    const size_t i = shared.order.empty() ? started : shared.order[started];
    const CompileJob& job = shared.jobs[i];
    const std::uint64_t total = shared.total;
    const std::uint64_t target = 2500 + std::min<std::uint64_t>(started + 1, total) * 7000 / total;
    std::uint64_t seen = shared.progress.load();
    while (seen < target && !shared.progress.compare_exchange_weak(seen, target)) {
    }
    const std::uint64_t reached = std::max(seen, target);

    const std::string src_text = kelo::printable(job.src);
    std::optional<BuildError> failure;
    try {
      fs::path log = job.obj;
      log.replace_extension("log");
      std::vector<std::string> args = {"clang"};
      if (job.args.empty()) {
        args.push_back("@" + slash_path(shared.flags_rsp));
      } else {
        args.insert(args.end(), job.args.begin(), job.args.end());
      }
      args.insert(args.end(), {"-c", slash_path(job.src), "-o", slash_path(job.obj)});
      const std::uint64_t t0 = kelo_sys::monotonic_ns();
      auto out =
          run_tool(shared.zig, args, shared.limit, shared.cwd, TOOL_NICE, TOOL_OUTPUT_LIMIT, shared.stop.get_token());
      shared.elapsed_ns[i] = kelo_sys::monotonic_ns() - t0;  // this job's slot: no other worker writes it
      if (out && !out->dropped_note.empty()) {
        std::lock_guard lock(shared.failures_lock);
        shared.notes.push_back(out->dropped_note);
      }
      if (out) {
        if (std::error_code ec = write_file(log, output_log(*out))) failure = io_error(job.obj, ec);
      } else if (shared.stop.stop_requested() && !out.error().stopped) {
        // Ended because another job was stopped (or failed as that happened): the build has its cause.
        continue;
      } else if (!job.args.empty()) {
        failure = out.error();
      } else if (out.error().kind == BuildError::Kind::Tool) {
        (void)write_file(log, out.error().text);
        failure = BuildError::compile(src_text, out.error().text);
        failure->stopped = out.error().stopped;
        failure->stalled = out.error().stalled;
        failure->flooded = out.error().flooded;
      } else {
        // What the tool's failure tells of its cause (a full drive) stays with it.
        failure = out.error();
        failure->text = fmt::format("compiling {}: {}", src_text, out.error().display());
      }
    } catch (...) {
      failure = BuildError::compile(src_text, "build worker panicked: (no message)");
    }
    if (failure) {
      const bool stopped = failure->stopped;
      std::lock_guard lock(shared.failures_lock);
      // The first job that was stopped is the build's cause; one stopped as well before its tool was
      // ended (every compile floods alike) adds nothing to it.
      if (stopped && shared.stop.stop_requested()) continue;
      (job.args.empty() ? shared.failures : shared.own_failures).push_back(std::move(*failure));
      // Every job after it would wait as long.
      if (stopped) shared.stop.request_stop();
    } else if (shared.sink) {
      std::lock_guard lock(shared.sink_lock);
      shared.sink(static_cast<float>(reached) / 10000.0f, Stage::Compile);
    }
  }
}

void compile_all(CompileShared& shared) {
  shared.total = shared.jobs.size();
  shared.elapsed_ns.assign(shared.jobs.size(), 0);
  if (shared.order.size() != shared.jobs.size()) shared.order.clear();  // not a start order of these jobs
  const unsigned n = shared.workers ? shared.workers : worker_count(std::thread::hardware_concurrency());
  // Every worker exists before the first one starts its tool: a tool's start copies this process's
  // memory map, and a thread started meanwhile waits for that copy, so the last jobs would start late.
  std::latch all_started(1);
  std::vector<std::thread> workers;
  workers.reserve(n);
  try {
    for (unsigned w = 0; w < n; ++w) {
      workers.emplace_back([&shared, &all_started] {
        all_started.wait();
        compile_worker(shared);
      });
    }
  } catch (const std::system_error&) {
    // Fewer threads than asked for share the jobs; with none at all the jobs run here.
  }
  all_started.count_down();
  if (workers.empty()) compile_worker(shared);
  for (std::thread& t : workers) t.join();
}

unsigned count_warnings(std::string_view text) {
  unsigned count = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    if (text.substr(0, nl).find(WARNING_MARK) != std::string_view::npos) ++count;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return count;
}

namespace {

constexpr size_t WARNINGS_HALF = WARNINGS_LOG_BYTES / 2;

bool continues_a_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of text without a character that its end cuts short.
size_t whole_characters(std::string_view text) {
  size_t start = text.size();
  while (start > 0 && text.size() - start < 4 && continues_a_character(text[start - 1])) --start;
  if (start == 0) return text.size();
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.size() - (start - 1) < length ? start - 1 : text.size();
}

}  // namespace

void WarningsLog::add(std::string_view log) {
  total_ += log.size();
  // The lines, across the logs: a log that ends within a line goes on with the next one's first.
  for (std::string_view rest = log; !rest.empty();) {
    const size_t nl = rest.find('\n');
    const std::string_view part = rest.substr(0, nl);
    if (!line_counted_)
      line_counted_ =
          (line_end_ + std::string(part.substr(0, WARNING_MARK.size() - 1))).find(WARNING_MARK) != std::string::npos ||
          part.find(WARNING_MARK) != std::string_view::npos;
    if (nl == std::string_view::npos) {
      line_end_ += part;
      if (line_end_.size() >= WARNING_MARK.size()) line_end_.erase(0, line_end_.size() - (WARNING_MARK.size() - 1));
      break;
    }
    warnings_ += line_counted_ ? 1 : 0;
    line_counted_ = false;
    line_end_.clear();
    rest.remove_prefix(nl + 1);
  }
  // The bytes: the head fills first, then the tail, which keeps its last half once it has twice that.
  const size_t to_head = std::min(log.size(), WARNINGS_HALF - head_.size());
  head_.append(log.substr(0, to_head));
  log.remove_prefix(to_head);
  tail_.append(log);
  if (tail_.size() > 2 * WARNINGS_HALF) tail_.erase(0, tail_.size() - WARNINGS_HALF);
}

std::string WarningsLog::text() const {
  if (total_ == head_.size() + tail_.size() && tail_.size() <= WARNINGS_HALF) return head_ + tail_;
  const size_t head = whole_characters(head_);
  size_t from = tail_.size() - std::min(tail_.size(), WARNINGS_HALF);
  while (from < tail_.size() && continues_a_character(tail_[from])) ++from;
  const std::string_view kept_head = std::string_view(head_).substr(0, head);
  const std::string_view kept_tail = std::string_view(tail_).substr(from);
  return fmt::format("{}{}{}\n{}", kept_head, kept_head.empty() || kept_head.ends_with('\n') ? "" : "\n",
                     left_out_line(total_ - kept_head.size() - kept_tail.size()), kept_tail);
}

}  // namespace kelo_cbuild::build
