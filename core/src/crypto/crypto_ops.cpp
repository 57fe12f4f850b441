// Operations of the crypto module: the address of a public key for the
// interface, and diagnostic access to Tip5, digests and Schnorr signing for
// the command line and tests.

#include <string>
#include <vector>

#include "pellacor/common/bytes.hpp"
#include "pellacor/common/ops.hpp"
#include "pellacor/common/secret.hpp"
#include "pellacor/crypto/address.hpp"
#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "noun/json.hpp"

namespace pellacor {
namespace {

// Each list item as text: a JSON string as it is, an unsigned number in
// decimal, anything else as "" (which no parser accepts).
std::vector<std::string> texts_of(const Json& list) {
    // A negative or fractional number and a nested value also become "". The list thus keeps its
    // length and positions, and parse_u64_limb refuses the item.
    std::vector<std::string> out;
    for (const auto& v : list) {
        if (v.is_string())
            out.push_back(v.get<std::string>());
        else if (v.is_number_unsigned())
            out.push_back(std::to_string(v.get<std::uint64_t>()));
        else
            out.push_back("");
    }
    return out;
}

// A list of 64-bit values given as decimal strings (or small numbers).
Result<std::vector<std::uint64_t>> u64_list(const Json& args, const char* name, std::size_t want = 0) {
    PELLACOR_ASSIGN(const Json* v, arg_member(args, name));
    if (!v->is_array()) return Err(std::string("Argument ") + name + " must be an array");
    // A want of 0 accepts a list of any length, the empty one included. The fixed-size readers
    // below pass their exact count, which keeps their index loops in range.
    if (want != 0 && v->size() != want)
        return Err(std::string("Argument ") + name + " must have " + std::to_string(want) + " elements");
    std::vector<std::uint64_t> out;
    for (const auto& t : texts_of(*v)) {
        auto x = parse_u64_limb(t);
        if (!x) return Err(std::string("Argument ") + name + " must hold unsigned 64-bit decimal strings");
        out.push_back(*x);
    }
    return out;
}

// Values go out as decimal strings because many JSON readers hold numbers as doubles, which lose
// digits above 2^53.
Json strings_of(std::span<const std::uint64_t> v) {
    Json out = Json::array();
    for (auto x : v) out.push_back(std::to_string(x));
    return out;
}

// The inner braces are name and value pairs, which the JSON library turns into an object rather
// than an array.
Json digest_json(const Hash& h) { return Json{{"digest", strings_of(h.d)}, {"b58", h.to_b58()}}; }

// The five limbs are taken in list order, the same order digest_json writes them, so a printed
// digest can be passed back in unchanged.
Result<Hash> digest_arg(const Json& args, const char* name) {
    PELLACOR_ASSIGN(auto v, u64_list(args, name, 5));
    Hash h;
    for (int i = 0; i < 5; ++i) h.d[i] = v[i];
    return h;
}

Result<F6Element> f6_arg(const Json& args, const char* name) {
    PELLACOR_ASSIGN(auto v, u64_list(args, name, 6));
    F6Element e;
    for (int i = 0; i < 6; ++i) e.c[i] = v[i];
    return e;
}

Result<T8> t8_arg(const Json& args, const char* name) {
    PELLACOR_ASSIGN(auto v, u64_list(args, name, 8));
    T8 t;
    for (int i = 0; i < 8; ++i) t.limbs[i] = v[i];
    return t;
}

// "sk": 64 hex digits, big-endian, into a buffer that is wiped on release.
Result<SecretBytes> secret_key_arg(const Json& args) {
    PELLACOR_ASSIGN(const Json* v, arg_member(args, "sk"));
    if (!v->is_string()) return Err("Argument sk must be a string");
    // Held by reference so that the key text is not copied into another string that nobody wipes.
    const std::string& text = v->get_ref<const std::string&>();
    if (text.size() != 64) return Err("Argument sk must be 64 hex digits");
    SecretBytes out(32);
    for (int i = 0; i < 32; ++i) {
        int hi = hex_digit_value(text[2 * i]), lo = hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return Err("Argument sk must be 64 hex digits");
        // The first pair of digits fills out[0], the most significant byte, as T8::from_be32 takes
        // it. The pair "1f" gives 1 * 16 + 15 = 31.
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

// The length is asserted, not checked: b must hold at least 32 bytes, as the buffer from
// secret_key_arg does, and must outlive the span.
std::span<const std::uint8_t, 32> span32(const SecretBytes& b) { return std::span<const std::uint8_t, 32>(b.data(), 32); }

Result<Json> op_cheetah_pkh_b58(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(const Json* x, arg_member(args, "x"));
    PELLACOR_ASSIGN(const Json* y, arg_member(args, "y"));
    // Only the array type is checked here, since texts_of would also walk an object's values.
    // cheetah_pkh_b58 checks that there are six limbs and gives the same message.
    if (!x->is_array() || !y->is_array()) return Err("expected 6 limbs for x and y");
    PELLACOR_ASSIGN(std::string address, cheetah_pkh_b58(texts_of(*x), texts_of(*y)));
    return Json(address);
}

Result<Json> op_hash_varlen(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(auto belts, u64_list(args, "belts"));
    return digest_json(hash_varlen(belts));
}

Result<Json> op_hash10(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(auto belts, u64_list(args, "belts"));
    // Unlike hash_varlen, this hash can refuse its input, and its error becomes the error of the
    // operation.
    PELLACOR_ASSIGN(Hash h, hash_10_checked(belts));
    return digest_json(h);
}

Result<Json> op_hash_noun(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(const Json* n, arg_member(args, "noun"));
    // The slab is declared before the noun and handed to noun_from_json, so it is still alive
    // while the noun is hashed.
    NounSlab slab;
    PELLACOR_ASSIGN(Noun noun, noun_from_json(*n, slab));
    PELLACOR_ASSIGN(Hash h, hash_noun_varlen(noun));
    return digest_json(h);
}

Result<Json> op_permute(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(auto words, u64_list(args, "state", 16));
    tip5::State s;
    // The words may be any 64-bit values, so each goes through belt::canon before the permutation,
    // which then works on s in place.
    for (int i = 0; i < 16; ++i) s[i] = belt::canon(words[i]);
    tip5::permute(s);
    return Json{{"state", strings_of(s)}};
}

Result<Json> op_b58_to_hash(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(std::string text, arg_string(args, "text"));
    PELLACOR_ASSIGN(Hash h, Hash::from_b58(text));
    return Json{{"digest", strings_of(h.d)}};
}

Result<Json> op_cheetah_pub(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(SecretBytes sk, secret_key_arg(args));
    // This takes the constant-time comb rather than the variable-time multiplication, because the
    // scalar is secret.
    SchnorrPubkey pk{cheetah_pub_from_sk(span32(sk))};
    auto bytes = pk.to_bytes97();
    return Json{{"x", strings_of(pk.point.x.c)},
                {"y", strings_of(pk.point.y.c)},
                {"pkh", pk.to_hash().to_b58()},
                {"bytes97", hex_encode(bytes)}};
}

Result<Json> op_schnorr_sign(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(SecretBytes sk_bytes, secret_key_arg(args));
    PELLACOR_ASSIGN(Hash m, digest_arg(args, "digest"));
    // The public key is computed from the same secret key instead of being taken as an argument,
    // so the two cannot disagree.
    SchnorrPubkey pk{cheetah_pub_from_sk(span32(sk_bytes))};
    T8 sk = T8::from_be32(span32(sk_bytes));
    auto sig = schnorr_sign_digest(sk, pk, m);
    // The wipe comes before the result is looked at, so that it happens on failure as well as on
    // success. sk_bytes wipes its own buffer when it is released.
    sk.wipe();
    if (!sig.ok()) return Err(sig.error());
    return Json{{"chal", strings_of(sig->chal.limbs)}, {"sig", strings_of(sig->sig.limbs)}};
}

Result<Json> op_schnorr_verify(const Json& args, OpContext&) {
    PELLACOR_ASSIGN(F6Element x, f6_arg(args, "x"));
    PELLACOR_ASSIGN(F6Element y, f6_arg(args, "y"));
    PELLACOR_ASSIGN(Hash m, digest_arg(args, "digest"));
    PELLACOR_ASSIGN(T8 chal, t8_arg(args, "chal"));
    PELLACOR_ASSIGN(T8 s, t8_arg(args, "sig"));
    // The false marks a finite point, so the identity cannot be expressed through these arguments.
    SchnorrPubkey pk{CheetahPoint{x, y, false}};
    // A signature that does not verify is still a successful call, with "valid" false in its data.
    // Errors are kept for missing or malformed arguments.
    return Json{{"valid", schnorr_verify_digest(pk, m, SchnorrSignature{chal, s})}};
}

}  // namespace

void register_crypto_ops(OpTable& table) {
    // The names are the keys OpTable::call looks up, so changing one breaks its callers. The group
    // is the tag that OpTable::names filters by.
    table.add("cheetahPkhB58", OpGroup::Stateless, op_cheetah_pkh_b58);

    // Diagnostic operations: direct access to the primitives.
    table.add("dev.hashVarlen", OpGroup::Diagnostic, op_hash_varlen);
    table.add("dev.hash10", OpGroup::Diagnostic, op_hash10);
    table.add("dev.hashNoun", OpGroup::Diagnostic, op_hash_noun);
    table.add("dev.permute", OpGroup::Diagnostic, op_permute);
    table.add("dev.b58ToHash", OpGroup::Diagnostic, op_b58_to_hash);
    table.add("dev.cheetahPub", OpGroup::Diagnostic, op_cheetah_pub);
    table.add("dev.schnorrSign", OpGroup::Diagnostic, op_schnorr_sign);
    table.add("dev.schnorrVerify", OpGroup::Diagnostic, op_schnorr_verify);
}

}  // namespace pellacor
