# Turns the English BIP-39 word list into a C++ source file, refusing any list
# whose SHA-256 differs from the published one.
# Usage: cmake -DINPUT=<list> -DOUTPUT=<cpp> -DEXPECTED_SHA256=<hex> -P embed_wordlist.cmake
file(SHA256 "${INPUT}" actual)
if(NOT actual STREQUAL EXPECTED_SHA256)
  message(FATAL_ERROR "BIP-39 word list ${INPUT} has SHA-256 ${actual}, expected ${EXPECTED_SHA256}")
endif()
file(STRINGS "${INPUT}" words)
list(LENGTH words count)
if(NOT count EQUAL 2048)
  message(FATAL_ERROR "BIP-39 word list ${INPUT} has ${count} words, expected 2048")
endif()
set(body "")
foreach(word IN LISTS words)
  string(APPEND body "    \"${word}\",\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated from bip39-english.txt at build time; do not edit.
#include \"pellacor/vault/bip39.hpp\"

namespace pellacor::vault {
namespace {
constexpr std::string_view kWords[2048] = {
${body}};
}  // namespace

std::span<const std::string_view, 2048> bip39_english_words() { return std::span<const std::string_view, 2048>(kWords); }

}  // namespace pellacor::vault
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
