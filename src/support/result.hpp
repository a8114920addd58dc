#pragma once

// Failures are values: a body returns Result<T>, either its value or a
// CommandError carrying the message the page shows. Nothing here throws.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmor {

struct CommandError {
    std::string message;
};

inline CommandError fail(std::string message) { return CommandError{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    Result(CommandError error) : m_value(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_value); }
    const T& value() const& { return std::get<0>(m_value); }
    T&& value() && { return std::get<0>(std::move(m_value)); }
    const CommandError& error() const { return std::get<1>(m_value); }
    CommandError&& release_error() { return std::get<1>(std::move(m_value)); }

private:
    std::variant<T, CommandError> m_value;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(CommandError error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    void value() const {}
    const CommandError& error() const { return *m_error; }
    CommandError&& release_error() { return std::move(*m_error); }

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
