#include "session/session.hpp"

namespace velmor::session {

// Stands in until the HTTP client lands.
struct AppState {};

std::shared_ptr<AppState> build_app_state() { return std::make_shared<AppState>(); }

}  // namespace velmor::session
