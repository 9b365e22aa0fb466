#include "zephlyn/hle/thread.h"

#include "kelo_platform/os/os.h"

namespace zephlyn::hle {

window::AppEvent::GameStopped stop_event(StopReason reason) {
  if (reason == StopReason::RetraceLimit) return {"", 0};
  return {kelo_platform::os::state_report(), 1};
}

void game_thread(GameStart start) {
  FrameSink sink = window::frame_sink(std::move(start.frame_proxy), std::move(start.mailbox));
  const StopReason reason = run(std::move(sink), start.pacing, std::move(start.slot));
  (void)start.stop_proxy.send(stop_event(reason));
  park_forever();
}

}  // namespace zephlyn::hle
