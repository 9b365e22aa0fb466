# Data folder, cache folder, instance lock, running.lock, restart and the message boxes.
kelo_sources(zephlyn_host sys/sys.cpp message_box.cpp)
kelo_link(zephlyn_host kelo_sys SDL2::SDL2)
