// The GUI painter's cost for a full pause menu's worth of draw data (a title, 40 rows of labels with
// values, buttons and a slider, a footer) at 1.5 pixels per point into a 1536 x 864 target, on the
// machine's GL (llvmpipe here); and ImGui's own work to build that frame, for comparison.
#include <benchmark/benchmark.h>

#include "kelo_gfx/gl/context.h"
#include "kelo_gfx/gl/device.h"
#include "zephlyn/window/painter.h"

#include <imgui.h>

#include <string>

namespace {

namespace gl = kelo_gfx::gl;
using zephlyn::window::GuiFonts;
using zephlyn::window::GuiPainter;

struct Setup {
  std::optional<gl::Context> context;
  std::unique_ptr<gl::Device> device;
  ImGuiContext* imgui = nullptr;
  GuiFonts fonts;
  gl::TexturePtr target;
  Setup() {
    auto c = gl::Context::create_surfaceless();
    if (!c) return;
    context.emplace(std::move(*c));
    auto d = gl::Device::create();
    if (!d) return;
    device = std::move(*d);
    imgui = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    target = device->texture("target", 1536, 864, 1, 1, gl::Format::Rgba8);
  }
};

// One context for both benchmarks, kept to the end of the process (no GL calls at exit).
Setup& setup() {
  static Setup* s = new Setup();
  return *s;
}

void menu_frame(Setup& s) {
  ImGuiIO& io = ImGui::GetIO();
  s.fonts.ensure(io, 1.5f);
  io.DisplaySize = ImVec2(1536 / 1.5f, 864 / 1.5f);
  io.DisplayFramebufferScale = ImVec2(1.5f, 1.5f);
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(200, 20));
  ImGui::SetNextWindowSize(ImVec2(620, 540));
  ImGui::Begin("Settings", nullptr, ImGuiWindowFlags_NoSavedSettings);
  ImGui::PushFont(s.fonts.font(3));
  ImGui::TextUnformatted("Settings");
  ImGui::PopFont();
  float volume = 0.8f;
  for (int i = 0; i < 40; ++i) {
    ImGui::PushID(i);
    ImGui::Text("Setting row %d", i);
    ImGui::SameLine(260);
    ImGui::Text("‹ value %d ›", i * 7);
    ImGui::SameLine(420);
    if (i % 4 == 0) ImGui::SliderFloat("##v", &volume, 0, 1);
    else ImGui::SmallButton("Change");
    ImGui::PopID();
  }
  ImGui::Separator();
  ImGui::TextUnformatted("Esc: back · Enter: change · F11: fullscreen");
  ImGui::End();
  ImGui::Render();
}

void BM_PainterMenu(benchmark::State& state) {
  Setup& s = setup();
  if (!s.device) {
    state.SkipWithError("no GL context");
    return;
  }
  ImGui::SetCurrentContext(s.imgui);
  GuiPainter painter;
  menu_frame(s);
  painter.paint(*s.device, ImGui::GetIO(), *ImGui::GetDrawData(), *s.target, std::nullopt);  // uploads
  s.device->finish();
  for (auto _ : state) {
    painter.paint(*s.device, ImGui::GetIO(), *ImGui::GetDrawData(), *s.target, std::nullopt);
    s.device->finish();
  }
  state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}
BENCHMARK(BM_PainterMenu)->Unit(benchmark::kMicrosecond);

void BM_MenuFrameBuild(benchmark::State& state) {
  Setup& s = setup();
  if (!s.device) {
    state.SkipWithError("no GL context");
    return;
  }
  ImGui::SetCurrentContext(s.imgui);
  for (auto _ : state) menu_frame(s);
}
BENCHMARK(BM_MenuFrameBuild)->Unit(benchmark::kMicrosecond);

}  // namespace
