# Third-party libraries, all from Debian packages (installed by scripts/setup). Found once here so
# that every component links the same imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL 3 REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(PNG REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
find_package(spdlog REQUIRED)

if(NOT KELO_FUZZ)
  find_package(Boost 1.74 REQUIRED COMPONENTS context)
  find_package(SDL2 REQUIRED)
  pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
  pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
  pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
  find_package(CURL REQUIRED)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
endif()

# The game build's toolchain: clang and ld.lld build the game module (and the demo module at build time).
find_program(KELO_CLANG NAMES clang-14 clang REQUIRED)
find_program(KELO_LLD NAMES ld.lld-14 ld.lld REQUIRED)
