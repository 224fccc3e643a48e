// A recording's file when the system refuses to let it grow: the process's file-size limit stands in
// for a full disk (both refuse the write that would make the file larger).

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "gamelink/recordings_folder.h"
#include "tests/support/temp_folder.h"

namespace {

// Lowers the file-size limit for its lifetime; the signal the kernel sends at the limit is ignored,
// so the write fails with EFBIG instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved);
    savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved;
    lowered.rlim_cur = bytes;
    set = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);
  }
  bool set = false;

 private:
  rlimit saved{};
  void (*savedHandler)(int) = SIG_DFL;
};

TEST(RecordingFile, AWriteTheSystemRefusesFailsWithItsReasonAndKeepsWhatWasWritten) {
  ScopedWorkingFolder folder;
  std::string error;
  std::unique_ptr<RecordingOutput> output;
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.set);
    output = RecordingsFolder().Start(LocalDateTime{2026, 12, 17, 3, 4, 5}, error);
    ASSERT_NE(output, nullptr) << error;
    ASSERT_TRUE(output->Append(std::string(4000, 'a'), error)) << error;
    EXPECT_FALSE(output->Append(std::string(200, 'b'), error));
    EXPECT_EQ(error, "File too large");
    EXPECT_FALSE(output->Append("c", error)) << "closed after the failure";
  }
  const std::string kept = folder.ReadFile("recordings/20261217-030405.gamerec");
  EXPECT_EQ(kept.substr(0, 4000), std::string(4000, 'a'));
  EXPECT_LE(kept.size(), 4096u);
}

}  // namespace
