#include "local/local.hpp"
#include "platform/platform.hpp"

namespace velmor::local {

std::filesystem::path current_data_dir() { return platform::roaming_data_dir() / "VelmorClientWeb"; }

void reset_data_dir_for_tests() {}

std::filesystem::path plugins_dir() { return current_data_dir() / "plugins"; }

}  // namespace velmor::local
