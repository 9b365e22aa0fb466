# Settings: the kelo.toml model, loader and writer (pure, over parsed tables and texts), the sort
# orders and the display-option rules; the file side (app).
kelo_sources(zephlyn_pure
  settings/values.cpp
  settings/display_rules.cpp
  settings/loader.cpp
  settings/grammar.cpp
  settings/writer.cpp
  settings/sort.cpp
  settings/toml_impl.cpp)
# The TOML library is compiled into toml_impl.cpp rather than taken from its shared library, whose
# float printing keeps 17 digits (0.84999999999999998 for 0.85).
foreach(_t zephlyn_pure zephlyn_pure_asan)
  if(TARGET ${_t})
    target_compile_definitions(${_t} PUBLIC TOML_HEADER_ONLY=0 TOML_FLOAT_CHARCONV=1)
    target_link_libraries(${_t} PUBLIC fmt::fmt)
  endif()
endforeach()

kelo_sources(zephlyn_app settings/store.cpp)
kelo_link(zephlyn_app kelo_sys)
