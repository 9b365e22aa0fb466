/*
 * Attaches SDL virtual joysticks, so that controller code can be tested without hardware. A pad is
 * attached by device index, opened by that index, and detached through its open joystick.
 */
#include "support/virtual_pad.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kelo_test {

int attach_virtual_pad(const char* name, bool mapped, SDL_JoystickType type, const char* mapping) {
  static Uint16 product = 0x100;
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = static_cast<Uint16>(type);
  d.naxes = 6;
  d.nbuttons = 17;
  d.vendor_id = 0x1234;
  // The product number is part of the GUID, so each pad gets its own and a mapping added for one
  // does not apply to another.
  d.product_id = product++;
  d.name = name;
  const int index = SDL_JoystickAttachVirtualEx(&d);
  EXPECT_GE(index, 0) << SDL_GetError();
  if (index >= 0 && mapped) {
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    EXPECT_GE(SDL_GameControllerAddMapping(fmt::format("{},{},{}", guid, VIRTUAL_PAD_NAME, mapping).c_str()), 0)
        << SDL_GetError();
  }
  return index;
}

SDL_Joystick* open_virtual_pad(int index) {
  SDL_Joystick* j = SDL_JoystickOpen(index);
  EXPECT_TRUE(j) << SDL_GetError();
  return j;
}

void detach_virtual_pad(SDL_Joystick* joystick) {
  // Device indices shift as pads come and go, so the current one is looked up by the instance id,
  // which stays the same.
  const SDL_JoystickID instance = SDL_JoystickInstanceID(joystick);
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == instance) {
      EXPECT_EQ(SDL_JoystickDetachVirtual(i), 0) << SDL_GetError();
      return;
    }
  ADD_FAILURE() << "no such virtual joystick";
}

}  // namespace kelo_test
