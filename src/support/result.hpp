#pragma once

// Failures are values: a body returns Result<T>, either its value or a
// CommandError carrying the message the page shows. Nothing here throws:
// asking a failed result for its value, or a successful one for its error,
// is a fault of the caller, which stops the process with a message instead
// of an exception that could cross a C callback or a thread's entry.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmor {

struct CommandError {
    std::string message;
};

inline CommandError fail(std::string message) { return CommandError{std::move(message)}; }

namespace detail {

[[noreturn]] inline void result_misuse(const char* what, const CommandError* error) {
    std::fprintf(stderr, "velmor: %s%s%s\n", what, error ? ": " : "", error ? error->message.c_str() : "");
    std::fflush(stderr);
    std::abort();
}

}  // namespace detail

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    Result(CommandError error) : m_value(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        check_value();
        return std::get<0>(m_value);
    }
    const T& value() const& {
        check_value();
        return std::get<0>(m_value);
    }
    T&& value() && {
        check_value();
        return std::get<0>(std::move(m_value));
    }
    const CommandError& error() const {
        check_error();
        return std::get<1>(m_value);
    }
    CommandError&& release_error() {
        check_error();
        return std::get<1>(std::move(m_value));
    }

private:
    void check_value() const {
        if (const CommandError* error = std::get_if<1>(&m_value))
            detail::result_misuse("value() of a failed result", error);
    }
    void check_error() const {
        if (ok())
            detail::result_misuse("error() of a successful result", nullptr);
    }

    std::variant<T, CommandError> m_value;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(CommandError error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    void value() const {
        if (m_error)
            detail::result_misuse("value() of a failed result", &*m_error);
    }
    const CommandError& error() const {
        if (!m_error)
            detail::result_misuse("error() of a successful result", nullptr);
        return *m_error;
    }
    CommandError&& release_error() {
        if (!m_error)
            detail::result_misuse("error() of a successful result", nullptr);
        return std::move(*m_error);
    }

private:
    std::optional<CommandError> m_error;
};

}  // namespace velmor

// Evaluates a Result-returning expression; on failure returns the error from
// the enclosing function, otherwise yields the value (GNU statement
// expression, supported by GCC and Clang).
#define VELMOR_TRY(expr)                                   \
    ({                                                     \
        auto _velmor_try_result = (expr);                  \
        if (!_velmor_try_result.ok())                      \
            return _velmor_try_result.release_error();     \
        std::move(_velmor_try_result).value();             \
    })

// The same for Result<void>, as a statement.
#define VELMOR_TRY_VOID(expr)                              \
    do {                                                   \
        auto _velmor_try_result = (expr);                  \
        if (!_velmor_try_result.ok())                      \
            return _velmor_try_result.release_error();     \
    } while (0)
