# Switch 2 controllers over Bluetooth LE: the pad kinds, slots, mapping and report parsing and the
# in-memory central of the tests (pure), and the switch, the discovery and pad threads and the
# device listing (app, over the platform layer's central).
kelo_sources(zephlyn_pure
  ble/protocol.cpp
  ble/fake.cpp)
kelo_sources(zephlyn_host
  ble/switch.cpp
  ble/discovery.cpp
  ble/connection.cpp
  ble/listing.cpp)
kelo_link(zephlyn_host kelo_sys)
# The pause menu's view of them.
kelo_sources(zephlyn_app menu/ble_switch.cpp)
