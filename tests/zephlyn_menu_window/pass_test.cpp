// What the window makes of a save transfer's outcome: the status line, or the restart after an import.
#include "zephlyn/menu/pass.h"

#include "zephlyn_menu/menu_fixture.h"

namespace zephlyn::menu::test {
namespace {

using Kind = TransferOutcome::Kind;

// Each row opens a fresh menu and hands take_transfer_outcome an outcome, a relaunch command or
// its error, and a spawner, then checks the status line, exit_after_restart and whether the menu
// stayed open. Both spawners only return a fixed result, so no process is started.
TEST_F(MenuTest, TransferOutcomes) {
  const sys::RelaunchCommand command{"/nonexistent/zephlyn", {"/nonexistent/zephlyn"}};
  const sys::Spawner fails = [](const sys::RelaunchCommand&) -> kelo_sys::IoResult<pid_t> {
    return kelo::unexpected(kelo_sys::IoError{2, "No such file or directory (os error 2)"});
  };
  const sys::Spawner starts = [](const sys::RelaunchCommand&) -> kelo_sys::IoResult<pid_t> { return pid_t{4242}; };
  struct Case {
    TransferOutcome outcome;
    bool relaunch;
    const sys::Spawner* spawner;
    // nullopt means that no status line may remain, not even the one set before the call.
    std::optional<Menu::TransferStatus> status;
    bool restarted;
  };
  // The first three rows get a valid command and a spawner that succeeds, so a restart after
  // anything but an import would show up in exit_after_restart.
  const Case cases[] = {
      {{Kind::Cancelled, ""}, true, &starts, std::nullopt, false},
      {{Kind::Exported, ""}, true, &starts, Menu::TransferStatus{"Save exported.", false}, false},
      {{Kind::Failed, "Couldn't read x.eep: too big"}, true, &starts,
       Menu::TransferStatus{"Couldn't read x.eep: too big", true}, false},
      {{Kind::Imported, ""}, false, &starts,
       Menu::TransferStatus{"Save imported. Close Zephlyn and open it again to use it.", true}, false},
      {{Kind::Imported, ""}, true, &fails,
       Menu::TransferStatus{"Save imported. Couldn't restart: No such file or directory (os error 2) Close Zephlyn "
                            "and open it again.",
                            true},
       false},
      {{Kind::Imported, ""}, true, &starts, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.outcome.kind));
    menu.reset();
    Menu& m = open();
    m.transfer_status = Menu::TransferStatus{"before", false};
    // With relaunch false the row expects only the advice to reopen by hand, without the error
    // text "no executable".
    const kelo::Result<sys::RelaunchCommand> relaunch =
        c.relaunch ? kelo::Result<sys::RelaunchCommand>(command) : kelo::unexpected(std::string("no executable"));
    take_transfer_outcome(m, host, c.outcome, relaunch, *c.spawner);
    EXPECT_EQ(m.transfer_status.has_value(), c.status.has_value());
    // The has_value check above doesn't end the test when it fails, so both sides are tested
    // before they are dereferenced.
    if (m.transfer_status && c.status) {
      EXPECT_EQ(m.transfer_status->text, c.status->text);
      EXPECT_EQ(m.transfer_status->error, c.status->error);
    }
    EXPECT_EQ(m.exit_after_restart, c.restarted);
    EXPECT_EQ(m.open, !c.restarted);
    m.close(host);
  }
}

}  // namespace
}  // namespace zephlyn::menu::test
