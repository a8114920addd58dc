// 澜序客户端: the desktop client. No command-line options and no environment
// variables of its own.

#include "framework/application.hpp"

namespace {

[[noreturn]] void app_main() { velmor::framework::run(); }

}  // namespace

int main() { app_main(); }
