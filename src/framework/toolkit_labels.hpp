#pragma once

// Button labels of the native dialogs in the client's language. The pages are
// Chinese whatever the desktop's language is, so the dialogs' buttons are
// too: they take the toolkit's own Chinese translation of its labels ("_OK"
// is "确定(_O)" in GTK's catalog). Where that catalog or a label is missing,
// the toolkit's label in the desktop's language stands.

#include <optional>
#include <string>
#include <string_view>

namespace velmor::framework {

// The translation of msgid in the message catalog (a GNU .mo file) at path,
// or nothing when the file is missing, is not a catalog or lacks msgid.
std::optional<std::string> catalog_text(const std::string& path, std::string_view msgid);

// One of GTK's own labels ("_OK", "_Cancel", "_Yes", "_No", "_Open",
// "_Save", "_Select"), with its mnemonic. Main thread only.
std::string toolkit_label(const char* msgid);

}  // namespace velmor::framework
