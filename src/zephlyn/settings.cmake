# Settings: the kelo.toml model, loader and writer (pure, over parsed tables and texts), the sort
# orders and the display-option rules; the file side (app).
kelo_sources(zephlyn_pure
  settings/values.cpp
  settings/display_rules.cpp
  settings/loader.cpp
  settings/rom_path.cpp
  settings/grammar.cpp
  settings/writer.cpp
  settings/toml_text.cpp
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

# toml++ 3.3's inline whitespace test ends some code-point ranges in __builtin_unreachable() where
# it means "not whitespace" (for example U+00A4 after "["). Both compilers turn that into the false
# it intends (the loader tests check the parse errors), but UBSan stops there, so its unreachable
# check is left out of the one file that holds the parser. Its formatter likewise casts the log10 of
# floats below 0.1 to size_t when it estimates an array's width (x86-64 gives a huge width, so such
# an array is printed over several lines; serialize() checks that the text reads back).
set_source_files_properties(settings/toml_impl.cpp PROPERTIES COMPILE_OPTIONS "-fno-sanitize=unreachable;-fno-sanitize=float-cast-overflow")

kelo_sources(zephlyn_host settings/store.cpp settings/process.cpp settings/display.cpp settings/render.cpp)
kelo_link(zephlyn_host kelo_sys kelo_gfx_gl)
