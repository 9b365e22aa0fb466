# Native file dialogs (zenity, started with an argument vector), owned by the program's window on X11
# (through the runtime libxcb and libXau, opened on the first dialog).
kelo_sources(kelo_sys dialog.cpp dialog_owner.cpp)
