# Native crash reports, the native stack text and the KELO_WATCH write watchpoint.
kelo_sources(kelo_platform os/crash.cpp)
kelo_link(kelo_platform kelo_sys fmt::fmt)
