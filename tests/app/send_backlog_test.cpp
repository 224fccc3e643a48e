// The status line of a send backlog, as the program's loop services write it after the network
// pump: from two ordered messages waiting behind one the service has not answered yet.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "account/account.h"
#include "app/program_services.h"
#include "core/data_handler.h"
#include "tests/support/fake_process_system.h"
#include "tracking/game_handler.h"
#include "transport/answered_in_pump.h"
#include "transport/network_handler.h"

namespace {

TEST(SendBacklogStatus, SaysHowManyWaitOnceTwoOrMoreDoAndLeavesTheLineAloneBefore) {
  DataHandler app;
  // A service that takes the first request and never answers: everything behind it waits.
  NetworkHandler network(&app, "https://service.test", std::make_unique<AnsweredInPump>([](const ServiceRequest&) {
                           return std::optional<HttpsClient::Response>();
                         }));
  Account account;
  GameHandler tracker(&app, &account, &network, [](std::chrono::milliseconds) {});
  FakeProcessSystem processes;
  ProgramServices services(app, network, tracker, processes);
  app.statusLine.Set(Acquiring, u"取得中 - test");

  struct Case {
    int waiting;  // behind the one on the wire
    bool pumpOk;
    StatusKind kind;
    std::u16string text;
  } cases[] = {
      {0, true, Acquiring, u"取得中 - test"},
      {1, true, Acquiring, u"取得中 - test"},
      {2, false, Neutral, u"送信が遅れています。現在、メッセージ2個が送信中・・・"},
      {3, false, Neutral, u"送信が遅れています。現在、メッセージ3個が送信中・・・"},
      {12, false, Neutral, u"送信が遅れています。現在、メッセージ12個が送信中・・・"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waiting);
    while (network.OrderedWaiting() < c.waiting + 1) {
      network.Send(std::make_unique<NetMsg>(FormFields{{"type", "stop"}}, nullptr), true);
    }
    EXPECT_EQ(services.Pump(), c.pumpOk);
    EXPECT_EQ(app.statusLine.status_kind.load(), c.kind);
    EXPECT_EQ(app.statusLine.status_text.Get(), c.text);
  }
}

}  // namespace
