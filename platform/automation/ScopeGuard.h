// Undoing a step on every way out of a scope, for the runtime's hosts and their tests:
//
//   access.InitializeRuntime();
//   const ScopeGuard uninitialize([&] { access.UninitializeRuntime(); });
//
// The action runs once, when the guard is destroyed, unless Dismiss was called; it must not
// throw (it runs in a destructor, also while an exception leaves the scope). Header only; not
// installed.
#pragma once

#include <type_traits>
#include <utility>

namespace tarnwick::automation {

template <class Action>
class [[nodiscard]] ScopeGuard {
  static_assert(std::is_invocable_v<Action&>, "a scope guard's action takes no arguments");

 public:
  explicit ScopeGuard(Action action) noexcept(std::is_nothrow_move_constructible_v<Action>)
      : action_(std::move(action)) {}
  ~ScopeGuard() {
    if (armed_) action_();
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

  // The action will not run.
  void Dismiss() noexcept { armed_ = false; }

 private:
  Action action_;
  bool armed_ = true;
};

}  // namespace tarnwick::automation
