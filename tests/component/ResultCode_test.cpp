/*
 * Checks how HTTP statuses and socket errors become the result codes and error texts that callers
 * see. The first three tests cover the number mappings, and the last one the decision built on
 * them when a send failure, a receive failure and a reply compete. A failure must not end up as 0,
 * because 0 is also what success returns.
 */
#include "component/operations/ResultCode.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

struct MappingRow {
  int input;
  int expected;
};

// Statuses 400 to 415 become 16 to 31 and 500 to 505 become 32 to 37. A result of 0 only means
// that the number is not listed, so it cannot be taken as success by itself.
TEST(MapResultCode, FoldsEveryListedNumberAndNothingElse) {
  const MappingRow rows[] = {
      {400, 16}, {401, 17}, {402, 18}, {403, 19}, {404, 20}, {405, 21}, {406, 22},
      {407, 23}, {408, 24}, {409, 25}, {410, 26}, {411, 27}, {412, 28}, {413, 29},
      {414, 30}, {415, 31}, {500, 32}, {501, 33}, {502, 34}, {503, 35}, {504, 36},
      {505, 37}, {10013, 3}, {10014, 19}, {10022, 14}, {10041, 8}, {10043, 7}, {10044, 9},
      {10048, 10}, {10049, 11}, {10050, 2}, {10051, 14}, {10053, 5}, {10055, 6}, {10058, 4},
      {10060, 13}, {10061, 12}, {10093, 1},
      // Unlisted numbers give 0.
      {0, 0}, {100, 0}, {200, 0}, {201, 0}, {301, 0}, {304, 0}, {399, 0}, {416, 0}, {499, 0},
      {506, 0}, {507, 0}, {10054, 0}, {10065, 0}, {-1, 0}, {10000, 0},
  };
  for (const MappingRow& row : rows) {
    EXPECT_EQ(MapResultCode(row.input), row.expected) << "input " << row.input;
  }
}

// A listed number gives its mapped code, 10061 giving 12. An unlisted one such as 10054 would map
// to 0, so the number itself is returned.
TEST(SocketFailureCode, NeverReportsAFailureAsSuccess) {
  EXPECT_EQ(SocketFailureCode(10061), 12);
  EXPECT_EQ(SocketFailureCode(10022), 14);
  EXPECT_EQ(SocketFailureCode(10054), 10054);
  EXPECT_EQ(SocketFailureCode(10065), 10065);
}

// Zero and the 2xx statuses give 0. Others are mapped where listed, 404 giving 20, and are
// otherwise returned unchanged, like 429.
TEST(ReplyStatusCode, UnlistedFinalStatusesAreReportedAsThemselves) {
  const MappingRow rows[] = {{0, 0},     {200, 0},   {201, 0},   {204, 0},   {299, 0},
                             {302, 302}, {304, 304}, {403, 19},  {404, 20},  {405, 21},
                             {409, 25},  {429, 429}, {500, 32},  {507, 507}, {416, 416}};
  for (const MappingRow& row : rows) {
    EXPECT_EQ(ReplyStatusCode(row.input), row.expected) << "status " << row.input;
  }
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// The rows fix an order of precedence. A TLS failure wins over a failed send; a refusing status
// such as 413 also wins, since it tells why the body was not taken. Otherwise the failed send
// hides a receive failure, a reply that is not HTTP and even a 200.
TEST(ReportFinalReply, TakesTheFinalStatusAndTheSendFailureTogether) {
  struct Row {
    const char* name;
    FinalReply reply;
    ReceiveFailure receive;
    // Here -1 means that no failure was found and the status decides, so 404 gives -1 here and 20
    // in the result.
    int failure;  // FinalReplyFailure
    int result;   // ReportFinalReply (receive failures mapped)
    const char* text;
  };
  const Row rows[] = {
      {"success", {0, 0, 201, ""}, ReceiveFailure::Mapped, -1, 0, "before"},
      {"mapped status", {0, 0, 404, ""}, ReceiveFailure::Mapped, -1, 20,
       "The web server answered with status 404."},
      {"status as itself", {0, 0, 507, ""}, ReceiveFailure::Mapped, -1, 507,
       "The web server answered with status 507."},
      {"no status line", {0, 0, 0, ""}, ReceiveFailure::Mapped, -1, 0, "before"},
      {"no HTTP reply", {0, 0, 0, "not HTTP"}, ReceiveFailure::Mapped, 49, 49, "not HTTP"},
      {"no HTTP reply, raw receive failures", {0, 0, 0, "not HTTP"}, ReceiveFailure::Raw, 49, 49,
       "not HTTP"},
      {"send failed, no HTTP reply", {10054, 0, 0, "not HTTP"}, ReceiveFailure::Mapped, 10054,
       10054, "send failed"},
      {"receive failed, mapped", {0, 10053, 0, ""}, ReceiveFailure::Mapped, 5, 5,
       "Socket failed to get data from the web server, Error code 10053 occured."},
      {"receive failed, raw", {0, 10053, 0, ""}, ReceiveFailure::Raw, 10053, 5,
       "Socket failed to get data from the web server, Error code 10053 occured."},
      {"send failed, no reply", {10054, 10053, 0, ""}, ReceiveFailure::Mapped, 10054, 10054, "send failed"},
      {"send failed, success reply", {10054, 0, 200, ""}, ReceiveFailure::Mapped, 10054, 10054,
       "send failed"},
      // A server that answered while the body was going out: the text tells its status.
      {"send failed, refusing reply", {10054, 0, 413, ""}, ReceiveFailure::Mapped, -1, 29,
       "The web server answered with status 413."},
      {"send failed, early 404", {10054, 0, 404, ""}, ReceiveFailure::Mapped, -1, 20,
       "The web server answered with status 404."},
      // An alert of the TLS layer under the reply explains the failed send or receive.
      {"TLS failure", {0, 0, 0, "tls words", 45}, ReceiveFailure::Mapped, 45, 45,
       "tls words"},
      {"send failed, TLS failure", {10053, 0, 0, "tls words", 45},
       ReceiveFailure::Raw, 45, 45, "tls words"},
  };
  for (const Row& row : rows) {
    std::string text = "before";
    EXPECT_EQ(FinalReplyFailure(row.reply, "send failed", row.receive, text), row.failure)
        << row.name;
    // Reset because the call above may have changed it; "before" must survive when there is
    // nothing to report.
    text = "before";
    EXPECT_EQ(ReportFinalReply(row.reply, "send failed", text), row.result) << row.name;
    EXPECT_EQ(text, row.text) << row.name;
  }
}

}  // namespace
}  // namespace tarnwick
