// A growable block of bytes whose storage comes from the C library's malloc, so that a holder
// can take the storage over without a copy (the automation adapter hands it to a byte
// SAFEARRAY, which frees it with free()). Large blocks grow with realloc, which glibc serves
// by remapping pages: growing never holds the old and the new block at once.
//
// Not copyable; movable. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarnwick {

// From this size on a block reserved to be filled is asked to be backed by huge pages where
// the system offers them on request: filling a large body then takes one page fault per 2 MiB
// instead of one per 4 KiB, which costs as much as receiving the bytes.
inline constexpr std::size_t kHugePagesFrom = std::size_t{4} << 20;

// Asks for the whole pages inside the size bytes at block to be backed by huge pages. Only
// advice: the block works the same without them. For a block that stays where it is while it
// fills (one that moves loses them, and moving them costs more than the faults they save).
void AskForHugePages(void* block, std::size_t size) noexcept;

class ByteBuffer {
 public:
  ByteBuffer() noexcept = default;
  ~ByteBuffer();
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // The bytes held; null while nothing was ever reserved.
  const std::uint8_t* Data() const noexcept { return data_; }
  std::size_t Size() const noexcept { return size_; }
  std::size_t Capacity() const noexcept { return capacity_; }
  bool Empty() const noexcept { return size_ == 0; }

  // Makes room for at least capacity bytes in all, for a caller that means to fill them: the
  // bytes held may move into a fresh block while they fill at most half of it (memory then
  // holds at most capacity bytes at once). Throws std::bad_alloc when the storage cannot grow;
  // the buffer then holds what it held.
  void Reserve(std::size_t capacity);

  // Appends bytes, growing the storage geometrically (by realloc, which never holds the old
  // and the new block at once) when it is full. Throws std::bad_alloc when it cannot grow;
  // the buffer then holds what it held.
  void Append(std::string_view bytes) {
    if (bytes.size() > capacity_ - size_) Grow(bytes.size());
    if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }

  // Room for at least more bytes past Size(), growing as Append does when the storage is
  // full; returns where the room begins (Capacity() - Size() bytes are free there) for a
  // writer that fills it and then calls Commit. Throws std::bad_alloc when it cannot grow.
  std::uint8_t* Room(std::size_t more) {
    if (more > capacity_ - size_) Grow(more);
    return data_ + size_;
  }

  // Counts n more bytes written into the room as held; n is at most Capacity() - Size().
  void Commit(std::size_t n) noexcept { size_ += n; }

  // Gives back the storage beyond Size() where the allocator can (never fails; a buffer that
  // cannot shrink keeps its storage).
  void ShrinkToFit() noexcept;

  // Frees the storage: the buffer is empty and holds nothing reserved.
  void Clear() noexcept;

  // Hands the storage over: returns it (null when nothing was reserved) with Size() bytes in
  // it, to be freed with std::free by the new owner, and leaves the buffer empty.
  std::uint8_t* Release() noexcept;

 private:
  void Grow(std::size_t more);
  void Resize(std::size_t capacity);

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tarnwick
