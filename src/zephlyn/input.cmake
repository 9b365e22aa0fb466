# Input: pad state and merging, names, bindings, the script format, the pad-to-player assignment and
# the split-screen option readers (pure), and the registry, publication to the controller ports, the
# scripts and split-screen at run time (app).
kelo_sources(zephlyn_pure
  input/pad_state.cpp
  input/names.cpp
  input/bindings.cpp
  input/merge.cpp
  input/assign.cpp
  input/script.cpp
  input/split.cpp)
kelo_sources(zephlyn_app
  input/publish.cpp
  input/scripts.cpp
  input/splitscreen.cpp)
kelo_link(zephlyn_app kelo_platform)
