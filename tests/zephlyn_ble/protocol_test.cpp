// Switch 2 pads, the pure part: advert recognition, the slots' mapping to one N64 state, the stick
// calibration and the listing's text forms.
#include "zephlyn/ble/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace zephlyn::ble;
namespace zi = zephlyn::input;

// An empty `manu` leaves the 0x0553 entry out altogether, so those cases test a device without
// manufacturer data and not one with an empty entry.
Properties advert(std::optional<std::string> name, std::vector<uint8_t> manu = {}) {
  Properties p;
  p.local_name = std::move(name);
  if (!manu.empty()) p.manufacturer_data[0x0553] = std::move(manu);
  return p;
}

// Company 0x0553's bytes with vendor 0x057E and the product at 5..6.
std::vector<uint8_t> product(uint16_t id) { return {0x01, 0x00, 0x03, 0x7E, 0x05, uint8_t(id), uint8_t(id >> 8)}; }

// A name that settles the kind is enough by itself; otherwise the product id decides. "Joy-Con 2"
// names no side, so 0x2067 makes it JoyConL, and "Speaker" is still a Pro through 0x2069. The
// product's high byte is the seventh, which is why six bytes give no kind.
TEST(FromAdvert, NamesThenManufacturerData) {
  struct Case {
    std::optional<std::string> name;
    std::vector<uint8_t> manu;
    std::optional<PadKind> kind;
  } cases[] = {
      {"Joy-Con 2 (R)", {}, PadKind::JoyConR},
      {"JOYCON 2 L", {}, PadKind::JoyConL},
      {"joy-con 2 r", {}, PadKind::JoyConR},
      {"Pro Controller 2 (L)", {}, PadKind::Pro},
      {"Joy-Con 2 (L)(R)", {}, PadKind::JoyConL},        // left wins
      {"Joy-Con 2", product(0x2067), PadKind::JoyConL},  // the name decides nothing
      {"Joy-Con 2", {}, std::nullopt},
      {"Speaker", product(0x2069), PadKind::Pro},
      {std::nullopt, product(0x2066), PadKind::JoyConR},
      {std::nullopt, product(0x2068), std::nullopt},
      {std::nullopt, {0x01, 0x00, 0x03, 0x7E, 0x05, 0x69}, std::nullopt},        // 6 bytes
      {std::nullopt, {0x01, 0x00, 0x03, 0x7F, 0x05, 0x69, 0x20}, std::nullopt},  // another vendor
      {"Pro Controller", {}, std::nullopt},
      {std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(from_advert(advert(c.name, c.manu)), c.kind) << c.name.value_or("(none)");
  // Another company's entry with the right bytes is not looked at.
  Properties other;
  // The bytes are the ones that mean Pro under 0x0553, so only the company key can make this
  // advert fail.
  other.manufacturer_data[0x0554] = product(0x2069);
  EXPECT_EQ(from_advert(other), std::nullopt);
}

TEST(FromAdvert, KindTexts) {
  EXPECT_EQ(kind_text(PadKind::JoyConL), "JoyConL");
  EXPECT_EQ(kind_text(PadKind::Pro), "Pro");
  EXPECT_EQ(default_name(PadKind::JoyConR), "Joy-Con 2 (R)");
  EXPECT_EQ(default_name(PadKind::Pro), "Pro Controller 2");
}

// The leading 1 marks the slot as connected; with 0 there, `combine` and `menu_held` ignore the
// rest of the slot. Buttons come first here but last in `BleSlot`, so that button-only cases can
// leave out the sticks.
BleSlot slot(uint32_t buttons, float lx = 0, float ly = 0, float rx = 0, float ry = 0) {
  return BleSlot{1, lx, ly, rx, ry, buttons};
}

// The expected stick goes through the same `map_stick` as real input, so the cases pin which stick
// is chosen and with what values, not the N64 scale itself.
zi::PadState stick(float x, float y, uint16_t buttons = 0) {
  const auto [sx, sy] = zi::map_stick(x, y);
  return zi::PadState{buttons, sx, sy};
}

// Slots are ordered Joy-Con L, Joy-Con R, Pro, and that order breaks ties between sticks of equal
// length: 0.3 on the left Joy-Con stays against 0.3 on the Pro, while 0.5 replaces it. The D-pad
// competes as a stick of length 1, so up and right together give 0.7071 on each axis and beat a
// stick at 0.2. A right stick presses a C button from 0.5 on, that value included.
TEST(Combine, ButtonsSticksAndDpad) {
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    Slots slots;
    zi::PadState want;
  } cases[] = {
      {"nothing connected", {BleSlot{0, 1, 1, 1, 1, 0xFFFFFFFF}, BleSlot{}, BleSlot{}}, {}},
      {"Pro face buttons",
       {BleSlot{}, BleSlot{}, slot(0x08 | 0x01 | 0x02 | 0x200)},
       {zi::BTN_A | zi::BTN_B | zi::BTN_CU | zi::BTN_START, 0, 0}},
      {"Pro shoulders",
       {BleSlot{}, BleSlot{}, slot(0x400000 | 0x800000 | 0x40)},
       {zi::BTN_L | zi::BTN_Z | zi::BTN_R, 0, 0}},
      {"Joy-Con L shoulders", {slot(0x100000 | 0x800000), BleSlot{}, BleSlot{}}, {zi::BTN_L | zi::BTN_Z, 0, 0}},
      {"Joy-Con R low bits",
       {BleSlot{}, slot(0x04 | 0x80 | 0x200 | 0x400000), BleSlot{}},
       {zi::BTN_B | zi::BTN_R | zi::BTN_START, 0, 0}},
      {"Pro D-up and D-right become a stick",
       {BleSlot{}, BleSlot{}, slot(0x020000 | 0x040000)},
       stick(0.70710677f, 0.70710677f)},
      {"both D-pad sides cancel", {slot(0x080000 | 0x040000), BleSlot{}, BleSlot{}}, {}},
      {"Joy-Con R right stick at exactly 0.5",
       {BleSlot{}, slot(0, 0, 0, 0.5f, -0.5f), BleSlot{}},
       {zi::BTN_CR | zi::BTN_CD, 0, 0}},
      {"right stick just under", {BleSlot{}, slot(0, 0, 0, 0.49f, -0.49f), BleSlot{}}, {}},
      {"NaN presses nothing", {BleSlot{}, BleSlot{}, slot(0, 0, 0, nan, nan)}, {}},
      {"Joy-Con L has no right stick", {slot(0, 0, 0, 1, 1), BleSlot{}, BleSlot{}}, {}},
      {"Joy-Con R has no left stick", {BleSlot{}, slot(0, 1, 1), BleSlot{}}, {}},
      {"Pro left stick", {BleSlot{}, BleSlot{}, slot(0, -0.6f, 0.3f)}, stick(-0.6f, 0.3f)},
      {"ties keep the earlier kind", {slot(0, 0.3f, 0), BleSlot{}, slot(0, 0, 0.3f)}, stick(0.3f, 0)},
      {"a larger later stick wins", {slot(0, 0.3f, 0), BleSlot{}, slot(0, 0, 0.5f)}, stick(0, 0.5f)},
      {"the D-pad wins over a smaller stick", {slot(0x020000, 0.2f, 0), BleSlot{}, BleSlot{}}, stick(0, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(combine(c.slots).word(), c.want.word()) << c.what;
}

TEST(Combine, MenuButtons) {
  EXPECT_FALSE(menu_held({}));
  for (uint32_t bit : {0x100u, 0x1000u, 0x2000u}) EXPECT_TRUE(menu_held({BleSlot{}, slot(bit), BleSlot{}})) << bit;
  // 0xFFFFCEFF is every bit except 0x100, 0x1000 and 0x2000, so no other button may count as a
  // menu button.
  EXPECT_FALSE(menu_held({BleSlot{}, slot(0xFFFFCEFF), BleSlot{}}));
  EXPECT_FALSE(menu_held({BleSlot{0, 0, 0, 0, 0, 0x3100}, BleSlot{}, BleSlot{}}));
}

// Each stick packs two 12-bit axes into three bytes: x's low eight bits, then x's top four bits
// below y's low four, then y's high eight. A centred stick, 2048 or 0x800 on both axes, becomes 00
// 08 80. Axis values must stay within 0 to 4095, since a larger x would spill into y's bits.
std::vector<uint8_t> report(int lx, int ly = 2048, int rx = 2048, int ry = 2048, uint32_t buttons = 0) {
  std::vector<uint8_t> r(16);
  r[4] = uint8_t(buttons), r[5] = uint8_t(buttons >> 8), r[6] = uint8_t(buttons >> 16), r[7] = uint8_t(buttons >> 24);
  r[10] = uint8_t(lx), r[11] = uint8_t((lx >> 8) | (ly & 0xF) << 4), r[12] = uint8_t(ly >> 4);
  r[13] = uint8_t(rx), r[14] = uint8_t((rx >> 8) | (ry & 0xF) << 4), r[15] = uint8_t(ry >> 4);
  return r;
}

// An axis value is its distance from 2048 divided by the travel kept for that side, and a distance
// beyond the travel first raises it. So 3098 is 1050/1050, 3148 raises the travel to 1100 and
// still reads 1.0, and 2598 then reads 550/1100. The steps share `t`, so their order matters.
TEST(ReadSticks, CalibratesAndGrows) {
  StickTravel t;
  t.fill(INITIAL_TRAVEL);
  Sticks s = read_sticks(t, report(3098));
  EXPECT_EQ(s.lx, 1.0f);
  EXPECT_FALSE(s.grew);
  s = read_sticks(t, report(3148));
  EXPECT_EQ(s.lx, 1.0f);
  EXPECT_TRUE(s.grew);
  // Side 1 holds the travel above the centre and side 0 the travel below it, each listed as lx,
  // ly, rx, ry.
  EXPECT_EQ(travel_text(t, 1), "[1100, 1050, 1050, 1050]");
  EXPECT_EQ(travel_text(t, 0), "[1050, 1050, 1050, 1050]");
  s = read_sticks(t, report(2598));
  EXPECT_EQ(s.lx, 0.5f);
  // Growth within the same hundred is not reported; the other axes and sides are their own.
  s = read_sticks(t, report(3199, 2048 - 525, 2048 + 1099, 2048 - 1099));
  EXPECT_FALSE(s.grew);
  EXPECT_EQ(s.ly, -0.5f);
  EXPECT_EQ(s.rx, 1.0f);
  EXPECT_EQ(s.ry, -1.0f);
  // Here ry's upper travel goes from 1050 to 2047, which crosses a hundred and is therefore
  // reported.
  EXPECT_TRUE(read_sticks(t, report(2048, 2048, 2048, 4095)).grew);
  EXPECT_EQ(travel_text(t, 0), "[1050, 1050, 1050, 1099]");
  EXPECT_EQ(travel_text(t, 1), "[1151, 1050, 1099, 2047]");
  // One step below the centre already reads as negative: there is no dead zone at this stage.
  s = read_sticks(t, report(2048, 2047));
  EXPECT_EQ(s.lx, 0.0f);
  EXPECT_LT(s.ly, 0.0f);
  EXPECT_EQ(report_buttons(report(2048, 2048, 2048, 2048, 0x12345678)), 0x12345678u);
}

TEST(ReadReport, OnlyReportsOfSixteenBytesOrMoreCarryAState) {
  // A report whose left stick grows its travel, cut to each length; longer ones are padded with
  // bytes that would move every stick if they were read.
  const std::vector<uint8_t> full = report(3148, 2048, 2048, 2048, 0x12345678);
  for (size_t len : {size_t{0}, size_t{15}, size_t{16}, size_t{17}, size_t{4096}}) {
    std::vector<uint8_t> r(full.begin(), full.begin() + std::min(len, full.size()));
    r.resize(len, 0xFF);
    StickTravel t;
    t.fill(INITIAL_TRAVEL);
    const std::optional<Report> got = read_report(t, r);
    if (len < REPORT_MIN) {
      // The 15-byte cut still holds the whole left stick, so unchanged travel shows that a short
      // report is refused before calibration sees it.
      EXPECT_FALSE(got) << len;
      EXPECT_EQ(travel_text(t, 1), "[1050, 1050, 1050, 1050]") << len;
      continue;
    }
    ASSERT_TRUE(got) << len;
    EXPECT_EQ(got->buttons, 0x12345678u) << len;
    EXPECT_EQ(got->sticks.lx, 1.0f) << len;
    EXPECT_EQ(got->sticks.ly, 0.0f) << len;
    EXPECT_EQ(got->sticks.rx, 0.0f) << len;
    EXPECT_TRUE(got->sticks.grew) << len;
    EXPECT_EQ(travel_text(t, 1), "[1100, 1050, 1050, 1050]") << len;
  }
}

TEST(Gatt, UuidsAndCommands) {
  EXPECT_EQ(gatt_uuids().input.text(), "ab7de9be-89fe-49ad-828f-118f09df7fd2");
  EXPECT_EQ(gatt_uuids().command.text(), "649d4ac9-8eb7-4e6c-af44-1ea54fe5f005");
  EXPECT_EQ(gatt_uuids().response.text(), "c765a961-d9d8-4d36-a20a-5315b111836a");
  // Parsing ignores letter case, but the hyphens must stand in their places and nothing may follow
  // the last digit.
  EXPECT_EQ(Uuid::parse("AB7DE9BE-89FE-49AD-828F-118F09DF7FD2"), gatt_uuids().input);
  for (const char* bad : {"", "ab7de9be89fe49ad828f118f09df7fd2", "ab7de9be-89fe-49ad-828f-118f09df7fdg",
                          "ab7de9be-89fe-49ad-828f_118f09df7fd2", "ab7de9be-89fe-49ad-828f-118f09df7fd2 "})
    EXPECT_EQ(Uuid::parse(bad), std::nullopt) << bad;
}

TEST(Listing, ManufacturerDataAndDeviceLine) {
  // Entries come out by ascending company id whatever order they were given in, and an entry
  // without bytes keeps its id and colon.
  EXPECT_EQ(format_manufacturer_data({{0x0553, {0x01, 0x7E, 0x05}}, {0x004c, {}}, {0xABCD, {0xFF}}}),
            (std::vector<std::string>{"004c:", "0553:017e05", "abcd:ff"}));
  // The quotes and the newline in the name must come out escaped, or one device could spread over
  // several lines of the listing.
  Properties p = advert("Pro \"Controller\" 2\n", product(0x2069));
  p.address = {0xAA, 0x0B, 0xCC, 0x0D, 0xEE, 0x01};
  p.rssi = -62;
  p.services = {gatt_uuids().input, gatt_uuids().command};
  EXPECT_EQ(device_line(p),
            "[ble] Some(\"Pro \\\"Controller\\\" 2\\x0a\") addr AA:0B:CC:0D:EE:01 rssi Some(-62) services "
            "[ab7de9be-89fe-49ad-828f-118f09df7fd2, 649d4ac9-8eb7-4e6c-af44-1ea54fe5f005] manu 0553:0100037e056920");
  // Absent values still print their labels, so the line ends in a space after "manu".
  EXPECT_EQ(device_line(Properties{}), "[ble] None addr 00:00:00:00:00:00 rssi None services [] manu ");
}

}  // namespace
