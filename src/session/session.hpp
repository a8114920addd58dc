#pragma once

// The server session: the one HTTP client, the server address, the session
// cookies and the offline flag.

#include <memory>

namespace velmor::session {

struct AppState {};

std::shared_ptr<AppState> build_app_state();

}  // namespace velmor::session
