#include "session/session.hpp"

namespace velmor::session {

std::shared_ptr<AppState> build_app_state() { return std::make_shared<AppState>(); }

}  // namespace velmor::session
