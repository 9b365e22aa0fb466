# Input: pad state and merging, names, bindings, the script format and the pad-to-player assignment
# (pure), and the registry, publication to the controller ports and the scripts at run time (app).
kelo_sources(zephlyn_pure
  input/pad_state.cpp
  input/names.cpp
  input/bindings.cpp
  input/merge.cpp
  input/assign.cpp
  input/script.cpp)
kelo_sources(zephlyn_app
  input/publish.cpp
  input/scripts.cpp)
kelo_link(zephlyn_app kelo_platform)
