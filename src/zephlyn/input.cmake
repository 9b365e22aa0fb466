# Input: pad state and merging, names, bindings, the script format, the pad-to-player assignment,
# the split-screen option readers, gamepad polling and the fake gamepad library (pure), and the
# registry, publication to the controller ports, the scripts and split-screen at run time, SDL's
# gamepads and the input thread (app).
kelo_sources(zephlyn_pure
  input/pad_state.cpp
  input/names.cpp
  input/bindings.cpp
  input/merge.cpp
  input/assign.cpp
  input/script.cpp
  input/split.cpp
  input/gamepad_poll.cpp
  input/gamepad_fake.cpp)
kelo_sources(zephlyn_host
  input/publish.cpp
  input/scripts.cpp
  input/splitscreen.cpp
  input/gamepad_thread.cpp
  input/gamepad_sdl.cpp)
kelo_link(zephlyn_host kelo_platform kelo_sys SDL2::SDL2)
