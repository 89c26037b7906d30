#pragma once
// Generator<T>: a lazy sequence written as a coroutine (co_yield), pulled one value at a time.
// Values produced before an exception stand; the exception reaches whoever pulls next. A step
// that hands on to a sub-sequence yields its values in order (`for (auto& v : sub) co_yield v;`).
//
// Task: a coroutine without a value that starts when it is first resumed and may suspend on
// awaitables its driver understands; resume() runs it to its next suspension point and rethrows
// what it threw. A loop keeps suspended tasks and resumes them when their event arrives.
#include <coroutine>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

namespace zanth_tessel {

template <class T>
class Generator {
public:
    struct promise_type {
        std::optional<T> value;
        std::exception_ptr error;

        Generator get_return_object() { return Generator(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        template <class U>
        std::suspend_always yield_value(U&& produced) {
            value.emplace(std::forward<U>(produced));
            return {};
        }
        void return_void() {}
        void unhandled_exception() { error = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Generator() = default;
    Generator(Generator&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Generator& operator=(Generator&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;
    ~Generator() { reset(); }

    // The next value, or nullopt when the sequence has ended. Rethrows the coroutine's exception
    // once; the sequence has ended afterwards.
    std::optional<T> next() {
        if (!handle_ || handle_.done()) return std::nullopt;
        handle_.promise().value.reset();
        handle_.resume();
        auto& promise = handle_.promise();
        if (promise.error) std::rethrow_exception(std::exchange(promise.error, {}));
        if (handle_.done()) return std::nullopt;
        return std::move(promise.value);
    }

    class iterator {
    public:
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(Generator* owner) : owner_(owner) { advance(); }
        T& operator*() { return *current_; }
        iterator& operator++() {
            advance();
            return *this;
        }
        void operator++(int) { advance(); }
        bool operator==(std::default_sentinel_t) const { return !current_; }

    private:
        void advance() { current_ = owner_->next(); }
        Generator* owner_ = nullptr;
        std::optional<T> current_;
    };
    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() { return {}; }

private:
    explicit Generator(Handle handle) : handle_(handle) {}
    void reset() {
        if (handle_) handle_.destroy();
        handle_ = {};
    }
    Handle handle_{};
};

class Task {
public:
    struct promise_type {
        std::exception_ptr error;
        Task get_return_object() { return Task(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { error = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    bool done() const { return !handle_ || handle_.done(); }
    // Runs the task to its next suspension point or its end; rethrows what it threw.
    void resume() {
        if (done()) return;
        handle_.resume();
        if (auto error = std::exchange(handle_.promise().error, {})) std::rethrow_exception(error);
    }
    // Resumes until the task ends (for tasks that await nothing a loop must deliver).
    void run() {
        while (!done()) resume();
    }

private:
    explicit Task(Handle handle) : handle_(handle) {}
    Handle handle_{};
};

}  // namespace zanth_tessel
