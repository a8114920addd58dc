/*
 * Decodes an API request from JSON in one of two shapes: an object keyed by member name, or an
 * array in fixed order. read_api_request picks the shape and passes one member at a time to
 * read_field, which checks its type and writes it into the request being built. The first refusal
 * ends the read, so a half-filled request is not returned.
 */
#include "host/api_request_args.hpp"

#include "host/args.hpp"

#include <array>

namespace velmor::host {

namespace {

constexpr const char* kExpected = "struct ApiRequest";
// A name's position here is both the number read_field switches on and the index in the array
// form, so reordering the names means renumbering the cases too.
constexpr std::array<const char*, 6> kFields = {"method", "path", "params", "body", "json", "form"};

// One member's value into its place; the cause text on refusal.
Result<void> read_field(std::size_t field, const Json& value, session::ApiRequest& request) {
    switch (field) {
    case 0:  // method: a string or null
        if (value.is_null()) {
            request.method.reset();
            return {};
        }
        if (!value.is_string())
            return fail(invalid_type(value, "a string"));
        request.method = value.get<std::string>();
        return {};
    case 1:  // path: a string
        if (!value.is_string())
            return fail(invalid_type(value, "a string"));
        request.path = value.get<std::string>();
        return {};
    case 2: {  // params: an object of strings
        if (!value.is_object())
            return fail(invalid_type(value, "a map"));
        // Filled locally first, so a bad member leaves request.params untouched.
        session::StringMap params;
        for (const auto& [name, member] : value.items()) {
            if (!member.is_string())
                return fail(invalid_type(member, "a string"));
            params.emplace(name, member.get<std::string>());
        }
        request.params = std::move(params);
        return {};
    }
    case 3:  // body: anything, null meaning none
        request.body = value;
        return {};
    case 4:
    case 5:
        if (!value.is_boolean())
            return fail(invalid_type(value, "a boolean"));
        (field == 4 ? request.json : request.form) = value.get<bool>();
        return {};
    default:
        return {};
    }
}

}  // namespace

Result<session::ApiRequest> read_api_request(const Json& value) {
    session::ApiRequest request;
    if (value.is_object()) {
        // Members are read in the order the object keeps them (by name);
        // unknown names are ignored.
        bool has_path = false;
        for (const auto& [name, member] : value.items()) {
            for (std::size_t field = 0; field < kFields.size(); ++field) {
                if (name != kFields[field])
                    continue;
                VELMOR_TRY_VOID(read_field(field, member, request));
                has_path = has_path || field == 1;
            }
        }
        // The object form demands only path: {"method": "GET"} is refused here.
        if (!has_path)
            return fail("missing field `path`");
        return request;
    }
    if (value.is_array()) {
        std::size_t length = value.size();
        // path sits at index 1, so two members are the least that can hold it; [null, "/a"] passes
        // with no method set.
        if (length < 2)
            return fail("invalid length " + std::to_string(length) + ", expected " + kExpected + " with 6 elements");
        for (std::size_t field = 0; field < length && field < kFields.size(); ++field)
            VELMOR_TRY_VOID(read_field(field, value[field], request));
        // Tested after the reading, so with seven members a wrong type among the first six is
        // reported instead of the length.
        if (length > kFields.size())
            return fail("invalid length " + std::to_string(length) + ", expected fewer elements in array");
        return request;
    }
    return fail(invalid_type(value, kExpected));
}

}  // namespace velmor::host
