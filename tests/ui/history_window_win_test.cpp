// The history window under Wine: its columns and rows as the list view holds them, read back the
// way a user would see them, and its live update while it is open.

#include "tests/ui/ui_test_fixture.h"

#include <commctrl.h>

#include "storage/outbox.h"

namespace {

// Every test starts with the account holding kPlayersKey, so runs tagged with that key count as
// the player's own and runs tagged with any other key are listed as another key's records.
class HistoryWindowTest : public ProgramWindowsTest {
 protected:
  void SetUp() override {
    ProgramWindowsTest::SetUp();
    account.SetKey(Utf8ToWide(kPlayersKey));
  }

  // Posts the menu command and pumps until the history window shows; the ASSERT only leaves this
  // helper, so the test goes on even if the window never appeared.
  void Open() { ASSERT_TRUE(PostAndWait(main, WM_COMMAND, kMenuHistory, [&] { return Visible(history); })); }

  int Rows() const { return static_cast<int>(SendMessageW(history.list, LVM_GETITEMCOUNT, 0, 0)); }

  // The text of one cell, through a buffer in this process (the list belongs to it).
  std::string Cell(int row, int column) const {
    // The buffer holds 256 wide characters; longer cell text is cut to fit cchTextMax.
    wchar_t buffer[256] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 256;
    // LVM_GETITEMTEXTW answers with the number of characters copied, so the string is taken by
    // that length rather than up to a terminating zero.
    const auto length = SendMessageW(history.list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return Narrow(FromWide(buffer, static_cast<std::size_t>(length)));
  }

  std::vector<std::string> Row(int row) const {
    std::vector<std::string> cells;
    // Five columns, the count the header is checked to have in the first test.
    for (int column = 0; column < 5; ++column) cells.push_back(Cell(row, column));
    return cells;
  }

  // Records one whole run: its start with train 1234G and the key's tag, one NewSession record,
  // `stops` Stop records and an End record, so a run holds stops + 2 records (3 stops give 5).
  void DriveRun(std::int64_t session, const std::string& line, int stops, const std::string& key = kPlayersKey) {
    journal.Started(session, line, "1234G", Account::KeyTag(key));
    journal.Made(session, RecordKind::NewSession);
    for (int i = 0; i < stops; ++i) journal.Made(session, RecordKind::Stop);
    journal.Made(session, RecordKind::End);
  }
};

TEST_F(HistoryWindowTest, ShowsEveryRunNewestFirstWithItsColumns) {
  // Session 9 runs under another key: 0 stops give its 2 records, shown as 別のキーの記録（2件）.
  DriveRun(9, "京浜東北線", 0, "K3y-0f-another-account-0be51d44");
  DriveRun(1, "中央線快速", 3);
  // Five acceptances cover all five records of session 1, which is why its row reads 送信済み and it
  // adds nothing to the waiting count.
  for (int i = 0; i < 5; ++i) journal.Accepted(1);
  DriveRun(2, "山手線", 2);
  // Session 2 goes on from a restart, which the train column marks with （再開）.
  journal.Continued(journal.Runs().at(0).id, 2);  // a restart went on with it

  Open();
  wchar_t title[64] = {};
  GetWindowTextW(history.handle, title, 64);
  EXPECT_STREQ(title, L"記録の履歴");
  // The main window stays disabled for as long as the history window is open.
  EXPECT_FALSE(Enabled(main));

  HWND header = reinterpret_cast<HWND>(SendMessageW(history.list, LVM_GETHEADER, 0, 0));
  ASSERT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 5);
  const wchar_t* columns[] = {L"日時", L"路線", L"列車", L"停車", L"状態"};
  int total = 0;
  for (int i = 0; i < 5; ++i) {
    wchar_t text[32] = {};
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = text;
    column.cchTextMax = 32;
    ASSERT_TRUE(SendMessageW(history.list, LVM_GETCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column)));
    EXPECT_STREQ(text, columns[i]);
    total += column.cx;
  }
  RECT list{};
  GetClientRect(history.list, &list);
  // The summed column widths must not exceed the list's client width.
  EXPECT_LE(total, list.right) << "every column fits without scrolling sideways";

  ASSERT_EQ(Rows(), 3);
  // Newest first: session 2 was started last, then 1, then 9.
  EXPECT_EQ(Row(0), (std::vector<std::string>{"2026/12/16 22:41", "山手線", "1234G（再開）", "2", "送信待ち（4件）"}));
  // The train's column holds the mark in full (the list view leaves a few pixels of margin each side).
  const int trainWidth = static_cast<int>(SendMessageW(history.list, LVM_GETCOLUMNWIDTH, 2, 0));
  const int markedWidth =
      static_cast<int>(SendMessageW(history.list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(L"1234G（再開）")));
  // Twelve pixels allow for the margin the list view keeps on each side of the text.
  EXPECT_LE(markedWidth + 12, trainWidth);
  EXPECT_EQ(Row(1), (std::vector<std::string>{"2026/12/16 22:41", "中央線快速", "1234G", "3", "送信済み"}));
  EXPECT_EQ(Row(2), (std::vector<std::string>{"2026/12/16 22:41", "京浜東北線", "1234G", "0", "別のキーの記録（2件）"}));
  // 6 = 2 records of session 9 + 4 of session 2; session 1 counts none, being fully accepted.
  EXPECT_EQ(Narrow(WindowText(history.waitingLabel)), "未送信の記録：6件");

  ASSERT_TRUE(PostAndWait(history, WM_CLOSE, 0, [&] { return !Visible(history); }));
  EXPECT_TRUE(Enabled(main));
}

TEST_F(HistoryWindowTest, FollowsTheJournalWhileOpen) {
  // The listener refreshes the window on every journal change, so each check below reads the list
  // straight after the call, without pumping messages.
  history.journal->SetListener([this] { history.Refresh(); });
  Open();
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(Narrow(WindowText(history.waitingLabel)), "未送信の記録：0件");

  journal.Started(5, "山手線", "901G", Account::KeyTag(kPlayersKey));
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(Cell(0, 4), "記録中");
  journal.Made(5, RecordKind::NewSession);
  EXPECT_EQ(Cell(0, 4), "送信待ち（1件）");
  EXPECT_EQ(Narrow(WindowText(history.waitingLabel)), "未送信の記録：1件");
  // The refusal takes the run's one waiting record out of the unsent count, back to 0.
  journal.Refused(5, "この列車は記録できません");
  EXPECT_EQ(Cell(0, 4), "取得不可：この列車は記録できません");
  EXPECT_EQ(Narrow(WindowText(history.waitingLabel)), "未送信の記録：0件");
}

TEST_F(HistoryWindowTest, TheFolderButtonOpensTheWorkingFolder) {
  Open();
  // shell.folders records the request instead of opening a folder window.
  SendMessageW(GetDlgItem(history.handle, kOpenFolderButton), BM_CLICK, 0, 0);
  ASSERT_EQ(shell.folders.size(), 1u);
  EXPECT_EQ(std::filesystem::path(AsWide(shell.folders[0])), std::filesystem::current_path());
}

}  // namespace
