#pragma once

// Request bodies built from page data (private to the session folder): the
// URL-encoded form, multipart form data, and the media-type check of file
// parts.

#include "support/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::session {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// One pair per member of the object, in ascending order of name: a string
// member gives its text, any other value its compact JSON.
FormPairs collect_form_pairs(const Json& object);

// The application/x-www-form-urlencoded serialisation of the WHATWG URL
// standard: space as "+", ASCII letters, digits and "*-._" unchanged, every
// other byte as "%XX".
std::string form_urlencode(std::string_view text);
std::string urlencoded_body(const FormPairs& pairs);

// A multipart/form-data body with a fresh random boundary: four random
// 64-bit numbers as 16 lower-case hexadecimal digits each, joined by "-".
class MultipartBody {
public:
    MultipartBody();
    void add_text(std::string_view name, std::string_view value);
    void add_file(std::string_view name, std::string_view file_name, std::string_view bytes,
                  const std::optional<std::string>& content_type);
    // The finished body; the builder is spent afterwards.
    std::string finish();
    std::string content_type() const { return "multipart/form-data; boundary=" + m_boundary; }
    const std::string& boundary() const { return m_boundary; }

private:
    std::string m_boundary;
    std::string m_body;
};

// A name or file name as it goes between the quotes of Content-Disposition:
// a quote, carriage return and line feed become %22, %0D and %0A, as browsers
// send them, so that no name can end the header or add one.
std::string escape_part_name(std::string_view name);

// True for "type/subtype" with optional ";name=value" parameters, every
// part a token or (for values) a quoted string.
bool is_media_type(std::string_view text);

// True when a header value from an answer is printable ASCII (tabs allowed),
// the only form in which it is passed on.
bool is_header_text(std::string_view value);

}  // namespace velmor::session
