# The system's sound library, reached only to keep its own messages off standard error.
kelo_sources(kelo_sys sound.cpp)
