# Texture-replacement packs: the index and bridge-table readers (pure), the folder loader, the PNG
# decoder and the texture provider (app).
kelo_sources(zephlyn_pure packs/index.cpp)
kelo_link(zephlyn_pure nlohmann_json::nlohmann_json fmt::fmt)
kelo_sources(zephlyn_host packs/packs.cpp)
kelo_link(zephlyn_host kelo_gfx PNG::PNG)
