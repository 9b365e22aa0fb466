# Build helpers shared by every component.
#
#   kelo_library(name SOURCES ... [DEPS ...] [PURE])
#       A static library; the include root is src/. A PURE library does no OS work of its own: it also
#       gets an ASan+UBSan twin `<name>_asan` for the sanitized tests, and it is the only kind built in
#       a fuzz configuration.
#   kelo_executable(name SOURCES ... [DEPS ...])   an executable at the fixed image base
#   kelo_fixed_image(target)   link `target` as an ELF EXEC at 0xC0000000
#   kelo_test(name SOURCES ... [LIBS ...] [FIXED_IMAGE] [ASAN] [TSAN] [X_SERVER] [ENV K=V ...]
#             [WRAP command ...])
#       A GoogleTest binary; every case runs as its own ctest process (under WRAP's command when given).
#       X_SERVER runs each case under tests/support/x-session: an X server, window manager and D-Bus
#       session bus of its own, 1920 x 1080, ended with the case with all it left running. ASAN also builds the sanitized twin (tests prefixed "asan.") against the
#       `_asan` twins of the PURE libraries it links. TSAN marks a test whose cases cross threads: the
#       ThreadSanitizer configuration (KELO_TSAN) builds only those, without the fixed image (they
#       reserve no windows), and fails on any report.
#   kelo_bench(name SOURCES ... [LIBS ...] [FIXED_IMAGE])   a Google Benchmark binary (not a test)
#   kelo_fuzz(name SOURCES ... [LIBS ...] [CORPUS dir])     a libFuzzer target, fuzz configuration only
#   kelo_uses_demo(target [PROGRAM] [DEADLOCK])   the demo ROM and module (and program) as inputs
#   kelo_with_bluez(target)   the BlueZ backend (kelo_bluez.so) beside an executable that uses it

set(KELO_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
set(KELO_FUZZ_SECONDS 5 CACHE STRING "Seconds each fuzz target runs as a test")
# LP_NUM_THREADS: ctest already runs a test per core, so each GL test draws with two llvmpipe threads
# rather than one per core (on a busy machine dozens of raster threads per frame wait their turn).
set(KELO_TEST_ENV "SDL_NO_SIGNAL_HANDLERS=1;KELO_NO_DIALOGS=1;SDL_AUDIODRIVER=dummy;LP_NUM_THREADS=2")
# Where the program is built: the shared objects of its own that it opens at run time go beside it.
set(KELO_PROGRAM_DIR ${CMAKE_BINARY_DIR}/src/zephlyn CACHE INTERNAL "The program's folder in the build")

function(kelo_fixed_image target)
  # GNU ld cannot link a non-PIE image above 2 GiB with -no-pie; PIE code linked as EXEC can.
  target_compile_options(${target} PRIVATE -fPIE)
  target_link_options(${target} PRIVATE -pie -Wl,-no-pie -Wl,--no-relax -Wl,-Ttext-segment=0xC0000000)
endfunction()

function(_kelo_asan_name out lib)
  if(lib MATCHES "^(kelo_|zephlyn_)" AND NOT lib MATCHES "_asan$")
    set(${out} ${lib}_asan PARENT_SCOPE)
  else()
    set(${out} ${lib} PARENT_SCOPE)
  endif()
endfunction()

function(kelo_library name)
  cmake_parse_arguments(A "PURE" "" "SOURCES;DEPS" ${ARGN})
  if(KELO_FUZZ AND NOT A_PURE)
    return()
  endif()
  add_library(${name} STATIC ${CMAKE_SOURCE_DIR}/cmake/component.cpp ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  if(KELO_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    return()
  endif()
  if(A_PURE AND KELO_SANITIZED_TESTS)
    add_library(${name}_asan STATIC ${CMAKE_SOURCE_DIR}/cmake/component.cpp ${A_SOURCES})
    set_target_properties(${name}_asan PROPERTIES LINKER_LANGUAGE CXX)
    target_include_directories(${name}_asan PUBLIC ${CMAKE_SOURCE_DIR}/src)
    set(deps "")
    foreach(d ${A_DEPS})
      _kelo_asan_name(m ${d})
      list(APPEND deps ${m})
    endforeach()
    target_link_libraries(${name}_asan PUBLIC ${deps})
    target_compile_options(${name}_asan PRIVATE ${KELO_SANITIZE_FLAGS})
    target_link_options(${name}_asan PUBLIC ${KELO_SANITIZE_FLAGS})
  endif()
endfunction()

function(kelo_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(KELO_FUZZ OR KELO_TSAN)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  kelo_fixed_image(${name})
endfunction()

function(kelo_test name)
  cmake_parse_arguments(A "FIXED_IMAGE;ASAN;TSAN;X_SERVER" "" "SOURCES;LIBS;ENV;WRAP" ${ARGN})
  if(KELO_FUZZ OR (KELO_TSAN AND NOT A_TSAN))
    return()
  endif()
  if(A_X_SERVER)
    set(A_WRAP ${CMAKE_SOURCE_DIR}/tests/support/x-session ${A_WRAP})
  endif()
  if(KELO_TSAN)
    set(A_FIXED_IMAGE OFF)
    set(A_ASAN OFF)
    # halt_on_error: the first report ends the case with a failure.
    list(APPEND A_ENV "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1")
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KELO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             KELO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(A_FIXED_IMAGE)
    kelo_fixed_image(${name})
  endif()
  # The environment reaches every discovered case through the test launcher: gtest_discover_tests
  # would split a list-valued ENVIRONMENT property into separate properties.
  set(env ${KELO_TEST_ENV} ${A_ENV})
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${A_WRAP} ${CMAKE_COMMAND} -E env ${env})
  if(A_WRAP)
    # Programs under a display server are timed against the wall clock: they run one at a time, beside
    # the other tests, so that a parallel run does not starve them; their waits are the longest.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 600 RESOURCE_LOCK kelo_display)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
  if(A_ASAN AND KELO_SANITIZED_TESTS)
    add_executable(${name}_asan ${A_SOURCES})
    target_include_directories(${name}_asan PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
    set(libs "")
    foreach(l ${A_LIBS})
      _kelo_asan_name(m ${l})
      list(APPEND libs ${m})
    endforeach()
    target_link_libraries(${name}_asan PRIVATE ${libs} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_asan PRIVATE KELO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                    KELO_BINARY_DIR="${CMAKE_BINARY_DIR}" KELO_ASAN=1)
    target_compile_options(${name}_asan PRIVATE ${KELO_SANITIZE_FLAGS})
    target_link_options(${name}_asan PRIVATE ${KELO_SANITIZE_FLAGS})
    set_property(TARGET ${name}_asan PROPERTY CROSSCOMPILING_EMULATOR
                 ${CMAKE_COMMAND} -E env ${env} ASAN_OPTIONS=detect_leaks=1)
    gtest_discover_tests(${name}_asan TEST_PREFIX "asan." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300)
  endif()
endfunction()

function(kelo_bench name)
  cmake_parse_arguments(A "FIXED_IMAGE" "" "SOURCES;LIBS" ${ARGN})
  if(KELO_FUZZ OR KELO_TSAN)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
  if(A_FIXED_IMAGE)
    kelo_fixed_image(${name})
  endif()
endfunction()

# kelo_uses_demo(target [PROGRAM] [DEADLOCK]): the target reads the demo game's ROM and module,
# named to its code as DEMO_ROM and DEMO_MODULE; PROGRAM adds the built program (ZEPHLYN_EXE),
# DEADLOCK the demo's deadlocking variant (DEADLOCK_MODULE). Each is built before the target.
function(kelo_uses_demo target)
  cmake_parse_arguments(U "PROGRAM;DEADLOCK" "" "" ${ARGN})
  if(NOT TARGET ${target})
    return()
  endif()
  target_compile_definitions(${target} PRIVATE
    DEMO_ROM="${CMAKE_BINARY_DIR}/rom/demo.z64" DEMO_MODULE="${KELO_DEMO_MODULE}")
  add_dependencies(${target} demo_module kelo_demo_rom)
  if(U_PROGRAM)
    target_compile_definitions(${target} PRIVATE ZEPHLYN_EXE="$<TARGET_FILE:zephlyn>")
    add_dependencies(${target} zephlyn)
  endif()
  if(U_DEADLOCK)
    target_compile_definitions(${target} PRIVATE DEADLOCK_MODULE="${KELO_DEMO_DEADLOCK_MODULE}")
    add_dependencies(${target} demo_deadlock_module)
  endif()
endfunction()

# kelo_with_bluez(target): the program opens its BlueZ backend beside its executable; another executable
# that talks to BlueZ gets a link to the one beside the program.
function(kelo_with_bluez target)
  if(NOT TARGET ${target} OR NOT TARGET kelo_bluez)
    return()
  endif()
  add_dependencies(${target} kelo_bluez)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:kelo_bluez> $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_NAME:kelo_bluez>
    VERBATIM)
endfunction()

function(kelo_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT KELO_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set(corpus ${CMAKE_BINARY_DIR}/corpus/${name})
  set(seeds "")
  if(A_CORPUS)
    set(seeds ${A_CORPUS})
  endif()
  add_test(NAME fuzz.${name}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                   sh -c "mkdir -p '${corpus}' && exec \"$0\" -max_total_time=${KELO_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 '${corpus}' ${seeds}"
                   $<TARGET_FILE:${name}>)
endfunction()

# kelo_sources(lib files...): adds sources to a component library (and to its sanitized twin), so that
# several areas can each contribute their files from a fragment `<area>.cmake` beside the sources.
function(kelo_sources lib)
  if(NOT TARGET ${lib})
    return()
  endif()
  target_sources(${lib} PRIVATE ${ARGN})
  if(TARGET ${lib}_asan)
    target_sources(${lib}_asan PRIVATE ${ARGN})
  endif()
endfunction()

# kelo_link(lib deps...): adds public dependencies to a component library and its twin.
function(kelo_link lib)
  if(NOT TARGET ${lib})
    return()
  endif()
  target_link_libraries(${lib} PUBLIC ${ARGN})
  if(TARGET ${lib}_asan)
    set(deps "")
    foreach(d ${ARGN})
      _kelo_asan_name(m ${d})
      list(APPEND deps ${m})
    endforeach()
    target_link_libraries(${lib}_asan PUBLIC ${deps})
  endif()
endfunction()

# Includes every `*.cmake` fragment of the calling component's folder, in name order.
macro(kelo_include_fragments)
  file(GLOB _kelo_fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _kelo_fragments)
  foreach(_f ${_kelo_fragments})
    include(${_f})
  endforeach()
endmacro()
include(kelo_module)
