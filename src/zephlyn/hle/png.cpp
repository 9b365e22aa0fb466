// The game host's PNG shots: the renderer's PNG writer, with the folders made and the outcome reported.
#include "zephlyn/hle/hle.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>

#include "kelo_gfx/renderer/png.h"
#include "kelo_sys/thread.h"

namespace zephlyn::hle {

void write_png(const std::string& path, std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);  // a failure shows when the file is created
  }
  if (auto w = kelo_gfx::renderer::write_png_file(path, rgba, width, height); !w) {
    const std::string line = w.error().opening ? fmt::format("[hle] could not write {}: {}\n", path, w.error().text)
                                               : fmt::format("[hle] PNG {}: {}\n", path, w.error().text);
    std::fputs(line.c_str(), stderr);
    return;
  }
  std::fputs(fmt::format("[hle] wrote {}\n", path).c_str(), stdout);
  std::fflush(stdout);
}

namespace {

struct PngJob {
  std::string path;
  std::vector<uint8_t> rgba;
  uint32_t width, height;
};

// The writer's queue; the thread lives until the process ends.
struct PngWriter {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<PngJob> jobs;  // waiting, oldest first
  bool writing = false;     // the thread holds a job taken from the queue
  bool started = false;
};

PngWriter& png_writer() {
  static PngWriter* writer = new PngWriter();  // never destroyed: the thread may outlive static destruction
  return *writer;
}

void png_writer_body(PngWriter& w) {
  std::unique_lock g(w.lock);
  for (;;) {
    w.changed.wait(g, [&] { return !w.jobs.empty(); });
    PngJob job = std::move(w.jobs.front());
    w.jobs.pop_front();
    w.writing = true;
    g.unlock();
    write_png(job.path, job.rgba, job.width, job.height);
    g.lock();
    w.writing = false;
    w.changed.notify_all();
  }
}

}  // namespace

void write_png_later(std::string path, std::vector<uint8_t> rgba, uint32_t width, uint32_t height) {
  PngWriter& w = png_writer();
  std::unique_lock g(w.lock);
  if (!w.started) {
    kelo::Result<std::thread> t = kelo_sys::start_thread("kelo-png", [&w] { png_writer_body(w); });
    if (!t) {
      // No thread: written here and now.
      g.unlock();
      std::fputs(fmt::format("[hle] PNG writer thread: {}\n", t.error()).c_str(), stderr);
      write_png(path, rgba, width, height);
      return;
    }
    t->detach();
    w.started = true;
  }
  w.jobs.push_back({std::move(path), std::move(rgba), width, height});
  w.changed.notify_all();
}

bool wait_for_png_writes(std::chrono::milliseconds limit) {
  PngWriter& w = png_writer();
  std::unique_lock g(w.lock);
  return w.changed.wait_for(g, limit, [&] { return w.jobs.empty() && !w.writing; });
}

void window_shot(kelo_gfx::gl::Device& device, const kelo_gfx::gl::Texture& texture, const std::string& path,
                 bool later) {
  std::vector<uint8_t> rgba = device.readback(texture);
  if (later) write_png_later(path, std::move(rgba), texture.width, texture.height);
  else write_png(path, rgba, texture.width, texture.height);
}

}  // namespace zephlyn::hle
