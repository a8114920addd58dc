#pragma once

// The decoder of the ApiRequest argument of "api_request".

#include "session/session.hpp"

namespace velmor::host {

// Reads an ApiRequest from an object, or from an array of two to six members
// in the order method, path, params, body, json, form. Refusals carry the
// cause text (the wrapper adds the key and the command).
Result<session::ApiRequest> read_api_request(const Json& value);

}  // namespace velmor::host
