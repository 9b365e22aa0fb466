kelo_sources(zephlyn_app audio.cpp audio_meter.cpp audio_wav.cpp)
kelo_link(zephlyn_app kelo_audio kelo_audio_out kelo_platform kelo_game)
