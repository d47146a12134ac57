#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "fake_recorder.h"
#include "video/frame_queue.h"

namespace {

using zarn::platform::BufferUse;
using zarn::platform::FrameBuffer;
using zarn::platform::VideoError;
using zarn::video::FrameQueue;

// Makes buffers until `possible` have been made, then fails; notes each buffer's use.
struct Maker {
  int possible = 100;
  std::vector<BufferUse> uses;
  FrameQueue::MakeBuffer make() {
    return [this](BufferUse use) -> std::expected<std::unique_ptr<FrameBuffer>, VideoError> {
      if (static_cast<int>(uses.size()) >= possible)
        return std::unexpected(VideoError{VideoError::Kind::Failed, "Cannot allocate memory"});
      uses.push_back(use);
      return std::make_unique<zarn::test::HeapFrame>(16);
    };
  }
};

TEST(FrameQueue, MakesTheCertainBuffersAndTheSparesBeforeAnyFrame) {
  Maker maker;
  auto queue = FrameQueue::create(maker.make(), 2, 3);
  ASSERT_TRUE(queue);
  EXPECT_EQ(maker.uses, (std::vector<BufferUse>{BufferUse::Certain, BufferUse::Certain, BufferUse::Spare,
                                                BufferUse::Spare, BufferUse::Spare}));
  std::set<std::size_t> slots;
  for (int i = 0; i < 5; ++i) slots.insert(*(*queue)->take_free());
  EXPECT_EQ(slots, (std::set<std::size_t>{0, 1, 2, 3, 4}));
  // All are taken: the grabber would wait; once the encoder gives up it stops waiting.
  (*queue)->abandon();
  EXPECT_EQ((*queue)->take_free(), std::nullopt);
}

TEST(FrameQueue, TheBufferFreedLastIsTakenFirstSoSparesWaitUntilAllOthersAreBusy) {
  Maker maker;
  auto queue = FrameQueue::create(maker.make(), 2, 3);
  ASSERT_TRUE(queue);
  // An encoder that keeps up: each frame is freed before the one after next is grabbed.
  std::vector<std::size_t> taken;
  std::optional<std::size_t> in_encoder;
  for (int frame = 0; frame < 10; ++frame) {
    const auto slot = (*queue)->take_free();
    ASSERT_TRUE(slot);
    taken.push_back(*slot);
    if (in_encoder) (*queue)->put_free(*in_encoder);
    in_encoder = slot;
  }
  EXPECT_EQ(std::set<std::size_t>(taken.begin(), taken.end()), (std::set<std::size_t>{0, 1}));
  // The encoder holds one; the grabber gets the other surely used one, and
  // only when it wants one more while both are busy, a spare.
  const auto other = (*queue)->take_free();
  ASSERT_TRUE(other);
  EXPECT_EQ(*other + *in_encoder, 1u);
  EXPECT_EQ((*queue)->take_free(), 2u);
}

TEST(FrameQueue, SparesThatCannotBeMadeAreDoneWithout) {
  Maker maker{.possible = 3};
  auto queue = FrameQueue::create(maker.make(), 2, 4);
  ASSERT_TRUE(queue);
  EXPECT_EQ((*queue)->size(), 3u);
}

TEST(FrameQueue, TheCertainBuffersMustBeMade) {
  Maker maker{.possible = 1};
  auto queue = FrameQueue::create(maker.make(), 2, 4);
  ASSERT_FALSE(queue);
  EXPECT_EQ(queue.error().detail, "Cannot allocate memory");
}

TEST(FrameQueue, FramesComeOutInTheOrderTheyWentIn) {
  Maker maker;
  auto queue = FrameQueue::create(maker.make(), 3, 0);
  ASSERT_TRUE(queue);
  for (std::int64_t index = 0; index < 3; ++index) (*queue)->put_filled(*(*queue)->take_free(), index);
  (*queue)->close_filling();
  for (std::int64_t index = 0; index < 3; ++index) {
    const auto frame = (*queue)->take_filled();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->index, index);
    EXPECT_EQ(frame->slot, static_cast<std::size_t>(index));
  }
  EXPECT_EQ((*queue)->take_filled(), std::nullopt) << "filling is closed and nothing is left";
}

}  // namespace
