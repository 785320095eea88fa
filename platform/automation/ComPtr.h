// A reference-counted pointer to an interface, for hosts and for the runtime itself.
//
// A ComPtr holds at most one reference and releases it once: when it is destroyed, reset,
// assigned or handed to an out-parameter again. It is made from a pointer that carries a
// reference of its own (Adopt: what a Create... function or an out-parameter gives) or from one
// that is only borrowed (Share: AddRef is called). Copies AddRef; moves take the reference over.
//
//   ComPtr<ITypeInfo> info;
//   if (FAILED(object->GetTypeInfo(0, 0, info.Put()))) return;   // Put releases what info held
//   ComPtr<IConnectionPointContainer> container;
//   if (FAILED(info.QueryInterface(IID_IConnectionPointContainer, &container))) return;
#pragma once

#include <cstddef>
#include <utility>

#include "Interfaces.h"

namespace tarnwick::automation {

template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}  // NOLINT: a null pointer converts, as for T*
  ~ComPtr() { Reset(); }

  // Takes over the reference that pointer carries (null is allowed).
  static ComPtr Adopt(T* pointer) noexcept {
    ComPtr held;
    held.pointer_ = pointer;
    return held;
  }
  // Adds a reference of its own to a borrowed pointer (null is allowed).
  static ComPtr Share(T* pointer) noexcept {
    if (pointer) pointer->AddRef();
    return Adopt(pointer);
  }

  ComPtr(const ComPtr& other) noexcept : pointer_(other.pointer_) {
    if (pointer_) pointer_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : pointer_(other.Detach()) {}
  ComPtr& operator=(const ComPtr& other) noexcept {
    if (other.pointer_) other.pointer_->AddRef();  // first, for a self-assignment
    Reset(other.pointer_);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  T* Get() const noexcept { return pointer_; }
  T* operator->() const noexcept { return pointer_; }
  explicit operator bool() const noexcept { return pointer_ != nullptr; }

  // For an out-parameter that hands back a new reference: releases what this held first.
  T** Put() noexcept {
    Reset();
    return &pointer_;
  }
  // The same for a void** out-parameter (QueryInterface, CoCreateInstance).
  void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

  // Gives up the reference without releasing it: the caller owns it.
  T* Detach() noexcept {
    T* pointer = pointer_;
    pointer_ = nullptr;
    return pointer;
  }
  // Releases what this held and takes over the reference that pointer carries.
  void Reset(T* pointer = nullptr) noexcept {
    T* old = pointer_;
    pointer_ = pointer;
    if (old) old->Release();
  }

  // Asks the object for interface iid into *out, which releases what it held (out may be this
  // very pointer); E_POINTER when this is null or out is, and *out is null on any failure.
  template <class U>
  HRESULT QueryInterface(REFIID iid, ComPtr<U>* out) const noexcept {
    if (!out) return E_POINTER;
    void* found = nullptr;
    const HRESULT hr = pointer_ ? pointer_->QueryInterface(iid, &found) : E_POINTER;
    out->Reset(SUCCEEDED(hr) ? static_cast<U*>(found) : nullptr);
    return hr;
  }

 private:
  T* pointer_ = nullptr;
};

}  // namespace tarnwick::automation
