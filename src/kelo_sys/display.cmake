# The display server's connection: the program's own handlers for its X errors and its loss.
kelo_sources(kelo_sys display.cpp)
