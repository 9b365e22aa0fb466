// The order of the characteristic records of a Bluetooth LE device.
#pragma once

#include <algorithm>
#include <tuple>
#include <vector>

namespace zephlyn::ble {

// Characteristic records in the Bluetooth LE library's order: characteristic UUID, service UUID,
// property bits, then the descriptor sets element by element. A record is anything with `uuid`,
// `service_uuid` (byte arrays, compared big-endian), `properties` (unsigned byte) and `descriptors`
// (an ordered container of comparable elements).
template <class Characteristic>
void sort_characteristics(std::vector<Characteristic>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Characteristic& a, const Characteristic& b) {
    return std::tie(a.uuid, a.service_uuid, a.properties, a.descriptors) <
           std::tie(b.uuid, b.service_uuid, b.properties, b.descriptors);
  });
}

}  // namespace zephlyn::ble
