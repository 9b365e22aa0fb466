kelo_sources(zephlyn_app audio/audio.cpp audio/meter.cpp audio/wav.cpp)
kelo_link(zephlyn_app kelo_audio kelo_audio_out kelo_platform kelo_game)
