/*
 * Reads and writes files in the application's current data folder for a test, and takes a
 * multipart body apart into its parts. The splitter walks the body once from the front and gives
 * back no parts at all as soon as a piece of the framing is out of place.
 */
#include "support/service_fixture.hpp"

#include "local/local.hpp"
#include "platform/platform.hpp"

namespace velmor::testing {

std::filesystem::path ServiceTest::data_dir() const { return local::current_data_dir(); }

void ServiceTest::write_data_file(const std::string& name, const std::string& content) const {
    write_text(data_dir() / name, content);
}

std::optional<std::string> ServiceTest::read_data_file(const std::string& name) const {
    if (!std::filesystem::exists(data_dir() / name))
        return std::nullopt;
    // A file that exists but cannot be read comes back as empty text, so nullopt stands for a
    // missing file alone.
    return read_text(data_dir() / name).value_or("");
}

std::vector<FormPart> split_multipart(const std::string& content_type, const std::string& body) {
    const std::string marker = "boundary=";
    std::size_t at = content_type.find(marker);
    if (at == std::string::npos)
        return {};
    // Everything after the marker counts as the boundary, so it has to be the last parameter and
    // unquoted.
    std::string delimiter = "--" + content_type.substr(at + marker.size());
    std::vector<FormPart> parts;
    std::size_t pos = 0;
    if (body.compare(0, delimiter.size() + 2, delimiter + "\r\n") != 0)
        return {};
    pos = delimiter.size() + 2;
    for (;;) {
        std::size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string::npos)
            return {};
        FormPart part;
        std::string head = body.substr(pos, head_end - pos);
        for (std::size_t line = 0; line <= head.size();) {
            std::size_t end = head.find("\r\n", line);
            if (end == std::string::npos)
                end = head.size();
            part.header_lines.push_back(head.substr(line, end - line));
            line = end + 2;
        }
        // The line break before the delimiter belongs to the framing and stays out of the content.
        std::size_t next = body.find("\r\n" + delimiter, head_end + 4);
        if (next == std::string::npos)
            return {};
        part.content = body.substr(head_end + 4, next - head_end - 4);
        parts.push_back(std::move(part));
        pos = next + 2 + delimiter.size();
        // The closing delimiter must end the body exactly; text after it makes the result empty.
        if (body.compare(pos, 4, "--\r\n") == 0 && pos + 4 == body.size())
            return parts;
        if (body.compare(pos, 2, "\r\n") != 0)
            return {};
        pos += 2;
    }
}

}  // namespace velmor::testing
