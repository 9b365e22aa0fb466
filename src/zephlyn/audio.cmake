kelo_sources(zephlyn_host audio/audio.cpp audio/meter.cpp audio/wav.cpp)
kelo_link(zephlyn_host kelo_audio kelo_audio_out kelo_platform kelo_game)
