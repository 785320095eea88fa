// ByteBuffer: bytes kept in order across growth, storage handed over to a new owner, moves.
#include "component/support/ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "tests/component/OperationTestSupport.h"

namespace tarnwick {
namespace {

std::string Text(const ByteBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
}

TEST(ByteBuffer, KeepsEveryByteInOrderAcrossGrowth) {
  struct Row {
    const char* name;
    std::size_t reserve;  // before the first append; 0 for none
    std::size_t piece;    // bytes per append
    std::size_t total;
  };
  const Row rows[] = {
      {"512-byte pieces from nothing", 0, 512, 300000},
      {"odd pieces past a small reservation", 1000, 333, 100001},
      {"one piece larger than any doubling", 0, 5000000, 5000000},
      {"empty pieces", 0, 0, 0},
  };
  for (const Row& row : rows) {
    const std::string bytes = test::PatternBytes(row.total);
    ByteBuffer buffer;
    if (row.reserve > 0) {
      buffer.Reserve(row.reserve);
      EXPECT_GE(buffer.Capacity(), row.reserve) << row.name;
    }
    if (row.piece == 0) {
      buffer.Append({});
    } else {
      for (std::size_t at = 0; at < row.total; at += row.piece) {
        buffer.Append(std::string_view(bytes).substr(at, row.piece));
      }
    }
    EXPECT_EQ(buffer.Size(), row.total) << row.name;
    EXPECT_GE(buffer.Capacity(), buffer.Size()) << row.name;
    EXPECT_TRUE(Text(buffer) == bytes) << row.name;
    buffer.ShrinkToFit();
    EXPECT_TRUE(Text(buffer) == bytes) << row.name << ", after shrinking";
    if (row.total > 0) {
      EXPECT_EQ(buffer.Capacity(), row.total) << row.name << ", after shrinking";
    }
  }
}

// Reserve keeps the bytes whichever way the storage grows: into a fresh block while they fill
// at most half of it, in place or remapped otherwise.
TEST(ByteBuffer, ReserveKeepsTheBytesWhicheverWayItGrows) {
  struct Row {
    const char* name;
    std::size_t held;
    std::size_t reserve;
  };
  const Row rows[] = {
      {"a small block", 100, 8192},
      {"a large block, the bytes fill less than half", 1 << 20, 12 << 20},
      {"a large block, the bytes fill more than half", 7 << 20, 12 << 20},
      {"a large block from nothing", 0, 6 << 20},
  };
  for (const Row& row : rows) {
    const std::string bytes = test::PatternBytes(row.held + 3000, 99);
    ByteBuffer buffer;
    buffer.Append(std::string_view(bytes).substr(0, row.held));
    buffer.Reserve(row.reserve);
    EXPECT_GE(buffer.Capacity(), row.reserve) << row.name;
    EXPECT_EQ(buffer.Size(), row.held) << row.name;
    buffer.Append(std::string_view(bytes).substr(row.held));
    EXPECT_TRUE(Text(buffer) == bytes) << row.name;
    buffer.Reserve(10);
    EXPECT_GE(buffer.Capacity(), row.reserve) << row.name << ": a smaller reservation shrank it";
  }
}

TEST(ByteBuffer, HandsItsStorageOverToANewOwner) {
  ByteBuffer buffer;
  buffer.Append("hello");
  const std::uint8_t* before = buffer.Data();
  std::uint8_t* storage = buffer.Release();
  EXPECT_EQ(storage, before);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(storage), 5), "hello");
  EXPECT_TRUE(buffer.Empty());
  EXPECT_EQ(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Capacity(), 0u);
  std::free(storage);  // the new owner frees it with free (a leak or mismatch shows in ASan)

  ByteBuffer never;
  EXPECT_EQ(never.Release(), nullptr) << "nothing reserved, nothing to hand over";

  // A buffer is usable again after handing over its storage.
  buffer.Append("again");
  EXPECT_EQ(Text(buffer), "again");
}

TEST(ByteBuffer, MovesTakeTheStorageAlong) {
  ByteBuffer a;
  a.Append("abc");
  const std::uint8_t* storage = a.Data();
  ByteBuffer b(std::move(a));
  EXPECT_EQ(b.Data(), storage);
  EXPECT_EQ(Text(b), "abc");
  EXPECT_TRUE(a.Empty());  // NOLINT(bugprone-use-after-move): the moved-from state is empty
  EXPECT_EQ(a.Data(), nullptr);

  ByteBuffer c;
  c.Append("old storage is freed by the assignment");
  c = std::move(b);
  EXPECT_EQ(Text(c), "abc");
  EXPECT_EQ(b.Data(), nullptr);

  c.Clear();
  EXPECT_TRUE(c.Empty());
  EXPECT_EQ(c.Capacity(), 0u);
}

}  // namespace
}  // namespace tarnwick
