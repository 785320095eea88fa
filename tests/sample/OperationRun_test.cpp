// The link between the dialog and its operation's worker: progress reaching the window, the
// canceller a running call will get, the question and the end of the run. The test thread plays
// the window's thread (FakeView runs the posted tasks on it); a std::thread plays the worker.
#include "sample/DorviltaDlg/OperationRun.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/sample/FakeView.h"

namespace dorvilta::test {
namespace {

using Log = std::vector<std::string>;

class OperationRunTest : public ::testing::Test {
 protected:
  Log log;
  FakeView view{log};
  std::shared_ptr<OperationRun> run = std::make_shared<OperationRun>(view);
};

TEST_F(OperationRunTest, ProgressReachesTheWindowThreadMergedToTheLatest) {
  std::thread worker([this] {
    run->ReportProgress(512, 307200);
    run->ReportProgress(1024, 307200);
    run->ReportProgress(4096, -1);
  });
  worker.join();
  EXPECT_TRUE(view.Progress.empty()) << "nothing is shown off the window's thread";
  EXPECT_EQ(view.RunPosted(), 1u) << "three reports before the window ran: one task";
  EXPECT_EQ(view.Progress, Log{"4096/-1"});

  // Once shown, the next report is posted again; after Finish nothing more is.
  run->ReportProgress(8192, 8192);
  bool done = false;
  run->Finish([&] { done = true; });
  run->ReportProgress(9000, 9000);
  EXPECT_EQ(view.RunPosted(), 2u);
  EXPECT_EQ(view.Progress, (Log{"4096/-1", "8192/8192"}));
  EXPECT_TRUE(done);
}

TEST_F(OperationRunTest, TheCancellerIsCalledOnceWhileItIsSet) {
  int calls = 0;
  run->SetCanceller([&] { ++calls; });
  EXPECT_FALSE(run->CancelRequested());
  EXPECT_EQ(calls, 0);
  run->RequestCancel();
  EXPECT_TRUE(run->CancelRequested());
  EXPECT_EQ(calls, 1);
  run->RequestCancel();
  EXPECT_EQ(calls, 1) << "a second request calls nothing more";

  // Set after the request, a canceller is called at once; taken away, never.
  int later = 0;
  run->SetCanceller([&] { ++later; });
  EXPECT_EQ(later, 1);
  run->SetCanceller({});
  run->RequestCancel();
  EXPECT_EQ(later, 1);

  auto other = std::make_shared<OperationRun>(view);
  int removed = 0;
  other->SetCanceller([&] { ++removed; });
  other->SetCanceller({});
  other->RequestCancel();
  EXPECT_EQ(removed, 0) << "a canceller taken away before the request is not called";
}

TEST_F(OperationRunTest, TheQuestionIsAskedOnTheWindowThreadAndAnswersTheWorker) {
  view.Answers = {false};
  std::optional<bool> answer = true;
  std::thread worker([&] { answer = run->AskYesNo("Sure?", "Title"); });
  ASSERT_TRUE(view.RunPostedUntil([&] { return !log.empty(); }));
  worker.join();
  EXPECT_EQ(log, Log{"Ask[Sure?|Title]"});
  EXPECT_EQ(answer, std::optional<bool>(false));

  // Cancelled: the waiting worker gives up, the question on its way is not asked, and no
  // later question is.
  view.Answers = {true};
  std::optional<bool> givenUp = true;
  std::thread waiting([&] { givenUp = run->AskYesNo("Again?", "Title"); });
  ASSERT_TRUE(view.WaitPosted());
  run->RequestCancel();
  waiting.join();
  EXPECT_EQ(givenUp, std::nullopt);
  view.RunPosted();
  EXPECT_EQ(run->AskYesNo("Third?", "Title"), std::nullopt);
  EXPECT_EQ(view.RunPosted(), 0u);
  EXPECT_EQ(log, Log{"Ask[Sure?|Title]"});
  EXPECT_EQ(view.Answers.size(), 1u);
}

TEST_F(OperationRunTest, AfterCloseNothingReachesTheWindow) {
  bool done = false;
  run->ReportProgress(1, 2);  // on its way before the close
  run->Close();
  EXPECT_TRUE(run->Closed());
  EXPECT_TRUE(run->CancelRequested());
  run->ReportProgress(3, 4);
  run->Finish([&] { done = true; });
  view.RunPosted();
  EXPECT_FALSE(done);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(view.Progress.empty());
}

}  // namespace
}  // namespace dorvilta::test
