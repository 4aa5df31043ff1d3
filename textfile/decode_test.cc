#include "textfile/decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "testsupport/reading_model.h"

namespace textfile {
namespace {

using testsupport::ModelOfReading;

TEST(DecodeFileBytes, BlockBoundariesDoNotMatter) {
  std::mt19937 random(7);
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += "ab\n\r\0"[random() % 5];
  const std::string expected = ModelOfReading(bytes);
  for (std::size_t block : {1u, 2u, 98u, 99u, 100u, 4096u}) {
    SCOPED_TRACE("block " + std::to_string(block));
    DecodeState state;
    std::string text;
    std::string scratch = bytes;  // the decoder works in place
    for (std::size_t at = 0; at < scratch.size(); at += block) {
      ASSERT_TRUE(
          DecodeFileBytes(state, scratch.data() + at, std::min(block, scratch.size() - at), text));
    }
    EXPECT_EQ(text, expected);
  }
}

}  // namespace
}  // namespace textfile
