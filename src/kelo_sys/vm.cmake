# Virtual memory at exact addresses and environment variables.
kelo_sources(kelo_sys vm.cpp env.cpp)
kelo_link(kelo_sys fmt::fmt)
