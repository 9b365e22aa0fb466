# The pause menu's model: pages, rows, changes, actions, saving, texts, page contents and choice lists
# (no GUI), and its host over the rest of the program.
kelo_sources(zephlyn_app
  menu/menu.cpp
  menu/setting_rows.cpp
  menu/actions.cpp
  menu/save.cpp
  menu/texts.cpp
  menu/page.cpp
  menu/lists.cpp
  menu/app_host.cpp)
# The menu window (Dear ImGui), its keyboard, pad and pointer input, and its pass in the window.
kelo_sources(zephlyn_app
  menu/gui.cpp
  menu/input.cpp
  menu/pass.cpp
  menu/parts.cpp)
kelo_link(zephlyn_app kelo_game kelo_platform kelo_sys)
