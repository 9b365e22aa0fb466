# Switch 2 controllers over Bluetooth LE: the pad kinds, slots, mapping and report parsing and the
# in-memory central of the tests (pure), and the switch, the discovery and pad threads and the
# device listing (app, over the platform layer's central).
kelo_sources(zephlyn_pure
  ble/protocol.cpp
  ble/fake.cpp)
kelo_sources(zephlyn_app
  ble/switch.cpp
  ble/discovery.cpp
  ble/connection.cpp
  ble/listing.cpp
  menu/ble_switch.cpp)
kelo_link(zephlyn_app kelo_sys)
