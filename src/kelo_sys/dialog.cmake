# Native file dialogs (zenity, started with an argument vector).
kelo_sources(kelo_sys dialog.cpp)
