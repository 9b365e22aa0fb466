// The order of a device's characteristic records.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "zephlyn/ble/sort.h"

namespace {

struct Characteristic {
  std::array<std::uint8_t, 16> uuid;
  std::array<std::uint8_t, 16> service_uuid;
  std::uint8_t properties;
  std::set<std::array<std::uint8_t, 16>> descriptors;
  // Not part of the order; it only tells the records apart afterwards.
  int tag;
};

// The uuid is compared first, then the service uuid, the properties and the descriptors. Tag 1
// comes last for its larger uuid despite the smaller service, and tag 3 precedes 4 because it has
// no descriptors.
TEST(BleSort, Characteristics) {
  std::array<std::uint8_t, 16> u1{}, u2{};
  u2[15] = 1;
  std::vector<Characteristic> c{
      {u2, u1, 0, {}, 1}, {u1, u2, 0, {}, 2}, {u1, u1, 8, {}, 3}, {u1, u1, 8, {u1}, 4}, {u1, u1, 2, {}, 5}};
  zephlyn::ble::sort_characteristics(c);
  std::vector<int> order;
  for (const auto& x : c) order.push_back(x.tag);
  EXPECT_EQ(order, (std::vector<int>{5, 3, 4, 2, 1}));
}

}  // namespace
