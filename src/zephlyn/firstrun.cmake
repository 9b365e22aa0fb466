# The first run without a window: the cached module or the build from the verified source, with its
# progress on stderr and its log in the cache root.
kelo_sources(zephlyn_app firstrun/blocking.cpp)
kelo_link(zephlyn_app kelo_cbuild_build kelo_cbuild_fetch kelo_cbuild kelo_cbuild_embedded kelo_game)
