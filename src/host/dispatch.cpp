/*
 * Looks a page call up by name and runs its wrapper, either at once on the calling thread or as a
 * pool task, which for some commands first goes through the data directory's pass. Both routes end
 * in run_command, which turns the wrapper's result or an exception into the call's answer.
 */
#include "host/commands.hpp"
#include "datadir/datadir.hpp"

#include <exception>
#include <new>

namespace velmor::host {

const Command* find_command(std::string_view name) {
    // Bound by reference, so the returned pointer is into the table itself and queued tasks can
    // keep it.
    for (const Command& command : command_table())
        if (command.name == name)
            return &command;
    return nullptr;
}

std::string not_found_message(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

void run_command(const Command& command, Services& services, const Call& call) {
    // The one place that catches: no exception from a body may reach the
    // framework or another call.
    try {
        Args args(command.name, call.args, services);
        Result<Json> result = command.wrapper(args);
        if (result.ok())
            call.responder.resolve(std::move(result).value());
        else
            call.responder.reject(result.error().message);
    } catch (const std::bad_alloc&) {
        // Must precede std::exception, its base. If the sink threw while resolving, the call
        // already counts as answered and this rejection is dropped.
        call.responder.reject("内部错误：内存不足");
    } catch (const std::exception& error) {
        call.responder.reject(std::string("内部错误：") + error.what());
    } catch (...) {
        call.responder.reject("内部错误");
    }
}

bool dispatch_command(Services& services, Call call) {
    const Command* command = find_command(call.name);
    if (!command)
        return false;
    // Tested before the folder, so a MainThread command takes no pass even if marked Used.
    if (command->mode == Mode::MainThread) {
        run_command(*command, services, call);
        return true;
    }
    // Moves call away; services is held by reference and must outlive the task.
    auto run = [command, &services, call = std::move(call)]() { run_command(*command, services, call); };
    if (command->folder == Folder::Used) {
        datadir::run_with_data_pass(std::move(run), [&services](std::function<void()> task) {
            services.tasks->spawn(std::move(task));
        });
        return true;
    }
    services.tasks->spawn(std::move(run));
    return true;
}

}  // namespace velmor::host
