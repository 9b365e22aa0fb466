# The EEPROM save: the console library's EEPROM entries, the save file with its backups, export and
# import, and the user notices.
kelo_sources(kelo_platform eeprom.cpp)
kelo_link(kelo_platform kelo_sys fmt::fmt)
