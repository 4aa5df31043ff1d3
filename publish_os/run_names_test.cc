#include "publish_os/run_names.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using publish_os::IsTemporaryName;
using publish_os::kTemporaryLetters;
using publish_os::LockName;
using publish_os::TemporaryStem;

// What the clean-up of a killed run's files takes for one of them: the
// stem with its mark and ten ASCII letters or digits, nothing more and
// nothing else; copies made by hand beside PAC have no mark.
TEST(RunNames, TemporaryNameIsTheStemAndTenLettersOrDigits) {
  const std::string stem = TemporaryStem("proxy.pac");
  ASSERT_EQ(stem, ".proxy.pac.quenvar-");
  struct Case {
    const char* shape;
    std::string name;
    bool temporary;
  };
  std::vector<Case> cases = {
      {"the ends of each class", stem + "AZaz09Mm5q", true},
      {"nine letters", stem + "AZaz09Mm5", false},
      {"eleven letters", stem + "AZaz09Mm5qr", false},
      {"another PAC's stem", ".proxy.pad.quenvar-AZaz09Mm5q", false},
      {"no leading dot", "proxy.pac.quenvar-AZaz09Mm5q", false},
      {"no mark", ".proxy.pac.AZaz09Mm5q", false},
      {"a backup dated by hand", ".proxy.pac.1767225600", false},
      {"a backup named by hand", ".proxy.pac.backup2024", false},
      {"the mark without its dash", ".proxy.pac.quenvarAZaz09Mm5q", false},
      {"the lock", LockName("proxy.pac"), false},
  };
  // The bytes just outside each class, and a few more that no letter is.
  for (const char outside : std::string("@[`{/:-._~ \x7F\x80\xFF")) {
    cases.push_back(
        {"a letter outside the classes", stem + "AZaz09Mm5" + std::string(1, outside), false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + ": \"" + c.name + "\"");
    EXPECT_EQ(IsTemporaryName(c.name, stem), c.temporary);
  }
}

// The stem keeps as much of PAC's name as lets the stem and its letters fit
// in a name of 255 bytes; the lock's name is cut alike.
TEST(RunNames, NamesBesideALongPacNameFitIn255Bytes) {
  const std::string kept(235, 'p');
  EXPECT_EQ(TemporaryStem(kept), "." + kept + ".quenvar-");
  EXPECT_EQ(LockName(kept), "." + kept + ".quenvar-lock");
  for (const std::size_t size : {std::size_t{236}, std::size_t{255}, std::size_t{300}}) {
    SCOPED_TRACE(size);
    const std::string pac = kept + std::string(size - kept.size(), 'q');
    EXPECT_EQ(TemporaryStem(pac), "." + kept + ".quenvar-");
    EXPECT_EQ(TemporaryStem(pac).size() + kTemporaryLetters, 255u);
    EXPECT_EQ(LockName(pac), "." + kept + ".quenvar-lock");
  }
}

}  // namespace
