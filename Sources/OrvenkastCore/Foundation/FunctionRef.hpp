#pragma once
// A non-owning reference to a callable, for a function parameter that is
// called many times while the call runs (a closure per line of a file of
// gigabytes): it neither allocates nor copies the callable, and a call costs
// one indirect jump. It refers to the caller's callable, so it must never be
// stored beyond the call it was passed to.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace orvenkast {

template <typename Signature>
class FunctionRef;

template <typename Result, typename... Arguments>
class FunctionRef<Result(Arguments...)> {
public:
    template <typename Callable>
        requires(!std::is_same_v<std::remove_cvref_t<Callable>, FunctionRef> &&
                 std::is_invocable_r_v<Result, Callable&, Arguments...>)
    FunctionRef(Callable&& callable) noexcept  // NOLINT: implicit, like std::function
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
          call_([](void* object, Arguments... arguments) -> Result {
              return std::invoke(*static_cast<std::add_pointer_t<Callable>>(object),
                                 std::forward<Arguments>(arguments)...);
          }) {}

    Result operator()(Arguments... arguments) const { return call_(object_, std::forward<Arguments>(arguments)...); }

private:
    void* object_;
    Result (*call_)(void*, Arguments...);
};

}  // namespace orvenkast
