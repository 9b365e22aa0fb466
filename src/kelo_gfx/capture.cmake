# Display-list capture and replay (the "KELODLC" files under tmp/).
kelo_sources(kelo_gfx capture.cpp)
