#pragma once
// Valve's VDF text: quoted strings and braces, everything else skipped. Read only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::arma {

// A string token is its text after one leading quote as a marker; a brace is "{" or "}".
// A string whose text is a brace therefore has two characters and stays distinct.
using VdfToken = std::string;

inline bool is_open_brace(const VdfToken& t) { return t == "{"; }
inline bool is_close_brace(const VdfToken& t) { return t == "}"; }
inline bool is_string_token(const VdfToken& t) { return !t.empty() && t[0] == '"'; }
// The text of a string token (without the marker).
inline std::string_view token_text(const VdfToken& t) { return std::string_view(t).substr(1); }

// Never fails; a backslash in a string takes the next character literally.
std::vector<VdfToken> tokenize_vdf(std::string_view text);

// Names compare equal when they match byte for byte after mapping A-Z onto a-z.
bool vdf_name_equal(std::string_view a, std::string_view b);

// The value of the first pair whose enclosing block names and key match the path (outermost
// block first, the key last); none for a block, another depth or an empty path.
std::optional<std::string> vdf_lookup(std::string_view text, const std::vector<std::string_view>& path);

}  // namespace orvex::arma
