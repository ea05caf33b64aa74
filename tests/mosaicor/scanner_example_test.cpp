// The ready system folder examples/scanner opens as its configuration reference describes. Its
// SimCam cameras are not synchronous: every open port has a reporting thread.
#include <gtest/gtest.h>

#include <string>

#include "message_recorder.h"
#include "mosaicor_fixture.h"

namespace pralix::test {
namespace {

TEST_F(MosaicorTest, ExampleSystemFolderOpens) {
    MessageRecorder::instance().reset();
    const std::string system = PRALIX_SOURCE_DIR "/examples/scanner";
    ASSERT_EQ(mosaicor_.initialize(system.c_str(), &MessageRecorder::procedure), 1);
    ASSERT_FALSE(mosaicor_.names().empty());
    EXPECT_EQ(mosaicor_.names()[0], "Left");
    int info[2] = {0, 0};
    ASSERT_EQ(mosaicor_.openZeqPort(0, 0, "Left", info), 1);
    ASSERT_EQ(mosaicor_.openZeqPort(0, 1, "Right", info), 1);
    ASSERT_EQ(mosaicor_.openZeqPort(0, 2, "Scanner0001", info), 1);
    EXPECT_EQ(info[0], 1280);
    EXPECT_EQ(info[1], 1440);
    // Every file that the example names exists: no loader message.
    EXPECT_TRUE(MessageRecorder::instance().linesStartingWith("Scanner0001").empty());
    mosaicor_.closeZeqPort(0, 2);
    mosaicor_.closeZeqPort(0, 1);
    mosaicor_.closeZeqPort(0, 0);
}

}  // namespace
}  // namespace pralix::test
