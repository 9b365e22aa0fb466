# The data folder's crash.log and kelo.eep for the game runtime; the native stack text of panic entries.
kelo_sources(zephlyn_host native_crash.cpp)
kelo_link(zephlyn_host kelo_platform kelo_game)
