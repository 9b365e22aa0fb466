# Processes: spawn with an argument vector, the own executable and arguments, folders of the process.
kelo_sources(kelo_sys process.cpp watch.cpp)
