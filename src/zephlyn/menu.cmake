# The pause menu's model: pages, rows, changes, actions, saving, texts, page contents and choice lists
# (no GUI), and its host over the rest of the program.
kelo_sources(zephlyn_app
  menu/menu.cpp
  menu/change.cpp
  menu/actions.cpp
  menu/save.cpp
  menu/texts.cpp
  menu/page.cpp
  menu/lists.cpp
  menu/app_host.cpp)
