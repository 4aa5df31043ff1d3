#include "names/file_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

bool NoLeadBytes(unsigned char) { return false; }

// A name handed over as a part of a longer text, as a view of a command
// line's word or a path: the byte after it is not the name's, even where
// it is a separator.
TEST(FileNames, LookOnlyAtTheNameTheyAreGiven) {
  const std::string whole = "lists/proxies/";
  const std::string_view name = std::string_view(whole).substr(0, whole.size() - 1);
  EXPECT_EQ(names::LastSeparatorPosition(name, names::kDirectorySeparators, NoLeadBytes),
            std::optional<std::size_t>(5));
  EXPECT_EQ(names::TakeDirectoryPart(name, NoLeadBytes), "lists/");
  EXPECT_EQ(names::CommonFileBeside(name), "lists/common.txt");
  EXPECT_EQ(names::LastSeparatorPosition(std::string_view(whole).substr(0, 5), "/", NoLeadBytes),
            std::nullopt);
}

}  // namespace
