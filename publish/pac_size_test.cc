#include "publish/pac_size.h"

#include <gtest/gtest.h>

#include <string>

#include "publish/checker_advice.h"

namespace {

TEST(PacSize, RefusesOnlyWhatIsOverOneMebibyteAndSaysWhyAndHowBig) {
  EXPECT_EQ(publish::kMostPacBytes, 1048576u);
  EXPECT_FALSE(publish::FindPacSizeFault(0));
  EXPECT_FALSE(publish::FindPacSizeFault(1048576));
  EXPECT_EQ(publish::FindPacSizeFault(1048577),
            "the new PAC file is 1,048,577 bytes, more than the 1,048,576 bytes (1 MiB) that"
            " Chromium-based browsers (Chromium, Chrome, Edge) load: they would ignore it and go"
            " direct; shorten the list or the common file");
  EXPECT_NE(publish::FindPacSizeFault(12345678901)->find(" 12,345,678,901 bytes"),
            std::string::npos);
}

TEST(PacSize, GroupsDigitsInThrees) {
  EXPECT_EQ(publish::GroupedDigits(0), "0");
  EXPECT_EQ(publish::GroupedDigits(999), "999");
  EXPECT_EQ(publish::GroupedDigits(1000), "1,000");
  EXPECT_EQ(publish::GroupedDigits(100000), "100,000");
  EXPECT_EQ(publish::GroupedDigits(1048576), "1,048,576");
}

TEST(CheckerAdvice, KeepsTheFaultAndNamesNoCheck) {
  const std::string advice = publish::WithNoCheckAdvice("pactester found no answer: SyntaxError");
  EXPECT_EQ(advice.rfind("pactester found no answer: SyntaxError; ", 0), 0u) << advice;
  EXPECT_NE(advice.find("--no-check publishes"), std::string::npos) << advice;
}

}  // namespace
