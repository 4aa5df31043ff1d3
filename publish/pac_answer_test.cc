#include "publish/pac_answer.h"

#include <gtest/gtest.h>

#include "publish/pac_answer_cases.h"

namespace {

TEST(PacAnswer, TellsProxyListsFromEverythingElse) {
  for (const publish::PacAnswerCase& c : publish::PacAnswerCases()) {
    EXPECT_EQ(publish::IsWellFormedPacAnswer(c.answer), c.well_formed) << '"' << c.answer << '"';
  }
}

}  // namespace
