#include "component/ByteBuffer.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace tarnwick {
namespace {

// The first block a growing buffer takes; later ones double.
constexpr std::size_t kFirstBlock = 4096;

}  // namespace

ByteBuffer::~ByteBuffer() { std::free(data_); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void ByteBuffer::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  void* grown = std::realloc(data_, capacity);
  if (!grown) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = capacity;
}

void ByteBuffer::Grow(std::size_t more) {
  if (more > SIZE_MAX - size_) throw std::bad_alloc();
  const std::size_t needed = size_ + more;
  std::size_t next = capacity_ < kFirstBlock ? kFirstBlock : capacity_;
  while (next < needed) next = next > SIZE_MAX / 2 ? needed : next * 2;
  Reserve(next);
}

void ByteBuffer::ShrinkToFit() noexcept {
  if (size_ == capacity_ || size_ == 0) return;
  // A block that cannot shrink in place may stay as it is: the bytes are the same.
  if (void* shrunk = std::realloc(data_, size_)) {
    data_ = static_cast<std::uint8_t*>(shrunk);
    capacity_ = size_;
  }
}

void ByteBuffer::Clear() noexcept {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

std::uint8_t* ByteBuffer::Release() noexcept {
  std::uint8_t* data = data_;
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  return data;
}

}  // namespace tarnwick
