#pragma once

// Decoding of a command's page arguments. Each accessor returns the value or
// the complete refusal text for the page ("invalid args `key` for command
// `name`: cause"); a wrapper decodes its values in its fixed order and stops
// at the first refusal.

#include "host/host.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmor::host {

using StringMap = std::map<std::string, std::string>;

// The cause texts for a value of the wrong kind, in the grammar the page sees
// for every command, for example: invalid type: string "12", expected i64.
std::string describe_unexpected(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

class Args {
public:
    Args(std::string_view command, const Json& args, Services& services);

    Result<std::string> string(const char* key) const;
    Result<std::int64_t> integer(const char* key) const;
    Result<std::optional<std::uint64_t>> optional_unsigned(const char* key) const;
    Result<StringMap> string_map(const char* key) const;
    Result<Json> any(const char* key) const;
    Result<std::optional<std::string>> optional_string(const char* key) const;
    Result<std::optional<std::vector<std::string>>> optional_string_list(const char* key) const;
    // A text the host hands to the file system or to a dialog as a path or
    // a file name. The system ends such a text at its first NUL, so one that
    // holds a NUL would name something other than what the page sent: it is
    // refused here, before the body touches anything.
    Result<std::string> path(const char* key) const;
    Result<std::optional<std::string>> optional_path(const char* key) const;

    // A value with a reader of its own; the reader returns the cause text
    // on refusal.
    template <class T, class Reader>
    Result<T> custom(const char* key, Reader reader) const {
        const Json* value = find(key);
        if (!value)
            return missing(key);
        Result<T> read = reader(*value);
        if (!read.ok())
            return refuse(key, read.error().message);
        return read;
    }

    Services& services() const { return m_services; }
    std::string_view command() const { return m_command; }

private:
    const Json* find(const char* key) const;
    CommandError missing(const char* key) const;
    CommandError refuse(const char* key, std::string_view cause) const;

    std::string_view m_command;
    const Json& m_args;
    Services& m_services;
};

}  // namespace velmor::host
