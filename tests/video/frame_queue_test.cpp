#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "fake_recorder.h"
#include "video/frame_queue.h"

namespace {

using zarn::platform::FrameBuffer;
using zarn::platform::VideoError;
using zarn::video::FrameQueue;

// Makes buffers until `possible` have been made, then fails.
struct Maker {
  int possible = 100;
  int made = 0;
  FrameQueue::MakeBuffer make() {
    return [this]() -> std::expected<std::unique_ptr<FrameBuffer>, VideoError> {
      if (made >= possible) return std::unexpected(VideoError{VideoError::Kind::failed, "Cannot allocate memory"});
      ++made;
      return std::make_unique<zarn::test::HeapFrame>(16);
    };
  }
};

TEST(FrameQueue, AFreeBufferIsTakenBeforeANewOneIsMade) {
  Maker maker;
  auto queue = FrameQueue::create(maker.make(), 2, 5);
  ASSERT_TRUE(queue);
  EXPECT_EQ(maker.made, 2);
  const auto a = (*queue)->take_free();
  const auto b = (*queue)->take_free();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  (*queue)->put_free(*a);
  EXPECT_EQ((*queue)->take_free(), a);
  EXPECT_EQ(maker.made, 2);
}

TEST(FrameQueue, WithNoneFreeANewBufferIsMadeUpToTheLimit) {
  Maker maker;
  auto queue = FrameQueue::create(maker.make(), 2, 4);
  ASSERT_TRUE(queue);
  std::set<std::size_t> slots;
  for (int i = 0; i < 4; ++i) {
    const auto slot = (*queue)->take_free();
    ASSERT_TRUE(slot);
    slots.insert(*slot);
  }
  EXPECT_EQ(slots, (std::set<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(maker.made, 4);
  EXPECT_EQ((*queue)->buffers_made(), 4u);
  // At the limit the grabber would wait; once the encoder gives up it stops waiting.
  (*queue)->abandon();
  EXPECT_EQ((*queue)->take_free(), std::nullopt);
  EXPECT_EQ(maker.made, 4);
}

TEST(FrameQueue, ABufferThatCannotBeMadeMeansWaitingForOneToBeFreed) {
  Maker maker{.possible = 2};
  auto queue = FrameQueue::create(maker.make(), 2, 8);
  ASSERT_TRUE(queue);
  const auto a = (*queue)->take_free();
  const auto b = (*queue)->take_free();
  ASSERT_TRUE(a && b);
  std::thread encoder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (*queue)->put_free(*b);
  });
  EXPECT_EQ((*queue)->take_free(), b);
  encoder.join();
  EXPECT_EQ((*queue)->buffers_made(), 2u);
}

TEST(FrameQueue, TheFirstBuffersMustBeMade) {
  Maker maker{.possible = 1};
  auto queue = FrameQueue::create(maker.make(), 2, 8);
  ASSERT_FALSE(queue);
  EXPECT_EQ(queue.error().detail, "Cannot allocate memory");
}

TEST(FrameQueue, FramesComeOutInTheOrderTheyWentIn) {
  Maker maker;
  auto queue = FrameQueue::create(maker.make(), 3, 3);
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
