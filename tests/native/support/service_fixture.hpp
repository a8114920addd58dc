#pragma once

// A fixture for the server-session commands: a fresh home, no proxy
// variables, a loopback server, and the state built the way start-up builds
// it and pointed at that server.

#include "session/session.hpp"
#include "support/files.hpp"
#include "support/harness.hpp"
#include "support/http_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmor::testing {

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { start_state(server.origin()); }

    // (Re)builds the state as start-up does, with this stored address.
    void start_state(const std::optional<std::string>& stored_base_url) {
        if (stored_base_url)
            write_data_file("config.json", write_json_compact(Json{{"base_url", *stored_base_url}}));
        state = session::build_app_state();
        harness.services.state = state;
    }

    Answer call(const std::string& name, const Json& args = Json::object()) { return harness.call(name, args); }

    // api_request with the request given as the object form.
    Json request(const Json& req) {
        Answer answer = call("api_request", {{"req", req}});
        EXPECT_TRUE(answer.ok) << answer.error();
        return answer.value;
    }

    std::filesystem::path data_dir() const;
    void write_data_file(const std::string& name, const std::string& content) const;
    std::optional<std::string> read_data_file(const std::string& name) const;

    TempHome home;
    ScopedEnv env;
    HttpServer server;
    Harness harness;
    std::shared_ptr<session::AppState> state;
};

// One part of a multipart body as the server received it.
struct FormPart {
    std::vector<std::string> header_lines;
    std::string content;
};

// Splits a multipart/form-data body by the boundary named in its
// Content-Type; empty when the body does not have the expected shape.
std::vector<FormPart> split_multipart(const std::string& content_type, const std::string& body);

}  // namespace velmor::testing
