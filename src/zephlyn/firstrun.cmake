# The first run: the cached module or the build from the verified source, with its log in the cache
# root, without a window (progress on stderr) or in it (the first-run and build-failed screens); the
# ROM choice with its boxes and file dialog, the ROM-needed screen, and the window's wait for the start's
# lookup of the cached module.
kelo_sources(zephlyn_app firstrun/blocking.cpp firstrun/failure_text.cpp firstrun/module_lookup.cpp
  firstrun/toolchain.cpp)
kelo_link(zephlyn_app kelo_cbuild_build kelo_cbuild_fetch kelo_cbuild kelo_game kelo_platform kelo_rom kelo_sys)
# The embedded kit and manifest come from the build-time tools, which the ThreadSanitizer and fuzzing
# configurations do not build (their tests never reach the first run).
kelo_link(zephlyn_app $<TARGET_NAME_IF_EXISTS:kelo_cbuild_embedded>)
kelo_sources(zephlyn_app firstrun/rom.cpp firstrun/screen.cpp firstrun/rom_select.cpp firstrun/setup.cpp
  firstrun/first_run.cpp firstrun/module_wait.cpp)
