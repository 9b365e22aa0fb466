/*
 * Checks the text format of input scripts in both directions: text is parsed into steps, each with
 * a retrace number and a full pad state, and states are written out as recording lines that parse
 * back to the same state. It also checks how a position moves through the steps as retraces pass.
 * Parse errors are compared word for word, including the line number.
 */
#include "zephlyn/input/script.h"

#include <gtest/gtest.h>

using namespace zephlyn::input;

// A leading + counts from the step before, so +20 after 100 gives 120. Two steps may share retrace
// 130, and if a line has two sticks the last one wins, here 3,-4.
TEST(ScriptFormat, ParsesSteps) {
  const auto s =
      parse_script_text("# intro\n100 A\n+20\n\n130 a stick -80,0  # left\n130 START CU stick 1,2 stick 3,-4\n");
  ASSERT_TRUE(s.has_value()) << s.error();
  const std::vector<ScriptStep> want = {
      {100, BTN_A, 0, 0}, {120, 0, 0, 0}, {130, BTN_A, -80, 0}, {130, BTN_START | BTN_CU, 3, -4}};
  EXPECT_EQ(s->steps, want);
  // The first relative step counts from 0, so the two +5 lines land on 5 and 10. Windows line ends
  // are accepted.
  const auto first = parse_script_text("+5 z\r\n+5 dl DR");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->steps, (std::vector<ScriptStep>{{5, BTN_Z, 0, 0}, {10, BTN_DL | BTN_DR, 0, 0}}));
  EXPECT_TRUE(parse_script_text("")->steps.empty());
}

TEST(ScriptFormat, Errors) {
  // Blank and comment lines count towards the line number. The retrace is a 64-bit unsigned
  // number: 18446744073709551615 is its maximum, so a further +1 is an error and does not wrap
  // round to 0.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"100 A\n90\n", "line 2: retrace 90 goes backwards"},
      {"100 jump", "line 1: unknown token `JUMP`"},
      {"\n# c\n100 STICK", "line 3: stick needs X,Y"},
      {"100 STICK 10", "line 1: bad stick `10`"},
      {"100 STICK 200,0", "line 1: bad stick `200,0`"},
      {"100 stick 1,2,3", "line 1: bad stick `1,2,3`"},
      {"100 stick ,5", "line 1: bad stick `,5`"},
      {"abc", "line 1: bad retrace `abc`"},
      {"-5 A", "line 1: bad retrace `-5`"},
      {"+ A", "line 1: bad retrace `+`"},
      {"18446744073709551616", "line 1: bad retrace `18446744073709551616`"},
      {"18446744073709551615\n+1", "line 2: bad retrace `+1`"},
      {"10 A\n20 Ä", "line 2: unknown token `Ä`"},
  };
  for (const auto& [text, msg] : cases) {
    const auto s = parse_script_text(text);
    ASSERT_FALSE(s.has_value()) << text;
    EXPECT_EQ(s.error(), msg) << text;
  }
}

TEST(ScriptFormat, RecordLines) {
  EXPECT_EQ(record_line(120, {BTN_A | BTN_CU, 80, 0}), "120 A CU stick 80,0\n");
  EXPECT_EQ(record_line(240, {}), "240\n");
  // 0xFF3F sets all 14 buttons and leaves out bits 6 and 7, which have no name.
  EXPECT_EQ(record_line(7, {0xFF3F, -128, 127}), "7 A B Z START L R CU CD CL CR DU DD DL DR stick -128,127\n");
  // Every recording line parses back to its state.
  const PadState states[] = {{0xFF3F, -128, 127}, {BTN_B, 0, -1}, {}, {BTN_DU, 5, 0}};
  std::string text;
  // Retraces 0, 10, 20 and 30 keep the text ascending, as the parser rejects a step that goes
  // backwards.
  for (size_t i = 0; i < std::size(states); ++i) text += record_line(10 * i, states[i]);
  const auto s = parse_script_text(text);
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->steps.size(), std::size(states));
  for (size_t i = 0; i < std::size(states); ++i) EXPECT_EQ(s->steps[i].state(), states[i]);
}

// Yields the state of the newest step that has come due, or nothing if none is new. At 100 both A
// and B are due: the position moves past both and B, the later one, wins. A jump to 1000 still
// picks up the step at 500.
TEST(ScriptFormat, Advance) {
  const InputScript s = *parse_script_text("100 A\n100 B\n500 Z\n");
  size_t pos = 0;
  EXPECT_EQ(advance_script(s, pos, 99), std::nullopt);
  EXPECT_EQ(advance_script(s, pos, 100), (PadState{BTN_B, 0, 0}));
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(advance_script(s, pos, 101), std::nullopt);
  EXPECT_EQ(advance_script(s, pos, 1000), (PadState{BTN_Z, 0, 0}));
  EXPECT_EQ(advance_script(s, pos, 2000), std::nullopt);
}
