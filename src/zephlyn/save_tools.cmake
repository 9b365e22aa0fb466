# The pause menu's save tools: the save block and the unlock rule, the ROM's controller sprites and
# the composed picture (pure); Unlock everything and Restore, save export and import, the
# process-wide sprites and the Controls page's controller picture (app).
kelo_sources(zephlyn_pure unlock/save_block.cpp pad_sprites/pad_sprites.cpp)
kelo_link(zephlyn_pure kelo_rom kelo_formats fmt::fmt)
kelo_sources(zephlyn_host unlock/unlock.cpp save_transfer.cpp pad_sprites/rom.cpp)
kelo_link(zephlyn_host kelo_platform)
kelo_sources(zephlyn_app pad_art.cpp menu/save_tools.cpp)
kelo_link(zephlyn_app PkgConfig::IMGUI)
# librsvg and cairo are opened for the first drawing (pad_art.cpp); only their headers are needed to build.
if(TARGET zephlyn_app)
  target_include_directories(zephlyn_app SYSTEM PRIVATE $<TARGET_PROPERTY:PkgConfig::RSVG,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(zephlyn_app PRIVATE $<TARGET_PROPERTY:PkgConfig::RSVG,INTERFACE_COMPILE_OPTIONS>)
endif()

# The drawing is compiled in as a string.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/assets/controller.svg)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/assets/controller.svg KELO_CONTROLLER_SVG)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/zephlyn/controller_svg.inc
     CONTENT "R\"svg(@KELO_CONTROLLER_SVG@)svg\"\n" @ONLY)
if(TARGET zephlyn_app)
  target_include_directories(zephlyn_app PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
endif()
