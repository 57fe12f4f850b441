#pragma once
// White-space handling for user-typed key texts (internal to the vault module).

#include <string_view>
#include <vector>

namespace pellacor::vault {

// Length in bytes of the white-space character (Unicode White_Space, UTF-8)
// starting at `text[i]`, or 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t i);

// The words of `text` split at runs of white space; leading and trailing
// white space yields no empty words.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace pellacor::vault
