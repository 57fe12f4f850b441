// The password rule for new vaults, and that the way every vault is created
// (the buildVault operation, behind vault:newVault and the command line)
// applies it before deriving anything.

#include "pellacor/vault/password.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pellacor/common/ops.hpp"
#include "pellacor/vault/operations.hpp"

namespace pellacor::vault {
namespace {

// Length is counted in UTF-16 code units, not bytes or letters. A letter of two or three bytes
// counts as one and an emoji of four bytes as two, so four emoji reach exactly 8. Bytes that form
// no valid sequence count one each, as the stray and truncated rows show.
TEST(PasswordRule, LengthCountsAsTheInterfaceDoes) {
    struct Case {
        const char* label;
        std::string password;
        std::size_t length;
    };
    const std::vector<Case> cases = {
        {"empty", "", 0},
        {"seven ASCII", "abcdefg", 7},
        {"eight ASCII", "abcdefgh", 8},
        {"seven two-byte letters", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 7},
        {"three-byte letters", "\xe2\x82\xac\xe2\x82\xac", 2},
        {"four emoji are eight units", "\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91", 8},
        {"stray continuation bytes", "\x80\x80\x80", 3},
        {"truncated sequence", "\xe2\x82", 2},
        {"blanks count", "        ", 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(password_length(c.password), c.length) << c.label;
        // The rule must agree with the count at the edge: 7 is refused and 8 accepted, whatever
        // the characters are, blanks included.
        const Status r = check_new_password(c.password);
        EXPECT_EQ(r.ok(), c.length >= 8) << c.label;
        if (!r.ok()) {
            EXPECT_EQ(r.error(), "Password must be at least 8 characters") << c.label;
        }
    }
}

TEST(PasswordRule, BuildVaultOperationRefusesShortPasswords) {
    OpTable table;
    register_vault_ops(table);
    OpContext ctx;
    // The last password is three emoji: 12 bytes but only 6 units. It would pass if the operation
    // counted bytes, so it shows that the same count is used here.
    for (const char* pw : {"", "1234567", "\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91"}) {
        Json answer = table.call("buildVault", {{"password", pw}}, ctx);
        EXPECT_EQ(answer["success"], false) << pw;
        EXPECT_EQ(answer.value("error", ""), "Password must be at least 8 characters") << pw;
    }
}

}  // namespace
}  // namespace pellacor::vault
