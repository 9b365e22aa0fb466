# The first run in the window: the ROM choice with its boxes and file dialog, the ROM-needed screen,
# and the first-run and build-failed screens.
kelo_sources(zephlyn_app firstrun/rom.cpp firstrun/screen.cpp firstrun/rom_select.cpp)
