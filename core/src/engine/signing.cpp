/*
 * Derives a signer's keys, signs v1 transactions and spends with them, and checks the signatures
 * found in a spend. Each signing path takes the spend's signature hash, signs it with a scalar
 * that is wiped afterwards, and stores public key and signature under the signer's pkh. The paths
 * differ in what they keep: two replace a spend's signature map with a fresh one, while
 * sign_spends_v1 adds to the map and passes over spends whose lock does not list the signer.
 * Checking recomputes the same hash, so changing anything it covers voids earlier signatures.
 */
#include "pellacor/engine/signing.hpp"
#include "pellacor/codec/hash_memo.hpp"
#include "pellacor/engine/builder.hpp"

#include <algorithm>
#include <span>


namespace pellacor::engine {

namespace {

// The scalar form of a secret, wiped when the scope ends.
struct ScopedScalar {
    T8 value;
    ~ScopedScalar() { value.wipe(); }
};

// One pkh primitive naming the signer is enough; m and the other primitives are ignored. A 2-of-3
// lock is therefore true for each of its three signers, and true does not mean that one signature
// unlocks the note.
bool lists_signer(const tx::SpendCondition& condition, const Hash& signer_pkh) {
    for (const auto& p : condition.primitives) {
        const tx::Pkh* pkh = p.as_pkh();
        if (pkh && pkh->h.contains(signer_pkh)) return true;
    }
    return false;
}

}  // namespace

Result<SignerKeys> signer_keys_from_secret(SecretBytes private_key) {
    // The length is tested first because building a fixed 32-byte span over a buffer of another
    // size is undefined behaviour.
    if (private_key.size() != vault::SECRET_KEY_SIZE) return Err(crypto_error::INVALID_PRIVATE_KEY);
    SignerKeys keys;
    keys.public_key = SchnorrPubkey{cheetah_pub_from_sk(std::span<const std::uint8_t, 32>(private_key.data(), 32))};
    keys.pkh = keys.public_key.to_hash();
    // Moved last, since the public key above is derived from these bytes.
    keys.private_key = std::move(private_key);
    return keys;
}

Result<SignerKeys> signer_keys_from_wallet(const vault::Wallet& wallet) {
    PELLACOR_ASSIGN(SecretBytes secret, vault::decode_private_key_bytes(wallet.private_key.view()));
    return signer_keys_from_secret(std::move(secret));
}

// The public key is passed on as given and not compared with the private key here, so callers
// supply a matching pair.
Result<SchnorrSignature> sign_digest(const SecretBytes& private_key, const SchnorrPubkey& public_key,
                                     const Hash& digest) {
    if (private_key.size() != vault::SECRET_KEY_SIZE) return Err(crypto_error::INVALID_PRIVATE_KEY);
    ScopedScalar sk{T8::from_be32(std::span<const std::uint8_t, 32>(private_key.data(), 32))};
    return schnorr_sign_digest(sk.value, public_key, digest);
}

Result<tx::Transaction> sign_transaction_v1(const tx::Transaction& transaction, const SecretBytes& private_key,
                                            const SchnorrPubkey& public_key) {
    HashMemoScope memo;
    const auto* inputs = transaction.inputs_v1();
    if (!inputs) return Err(EXPECTED_V1_TRANSACTION);
    const Hash signer_pkh = public_key.to_hash();

    // The loop walks the original inputs while changes go into this copy, so replacing a value
    // cannot disturb the traversal.
    ZMap<tx::NName, tx::InputV1> signed_inputs = *inputs;
    for (const auto& [name, input] : inputs->tap()) {
        PELLACOR_ASSIGN(SchnorrSignature sig, sign_digest(private_key, public_key, input.spend.compute_sig_hash()));
        tx::InputV1 out = input;
        // Starting from an empty map leaves this signer's entry as the only one; signatures of
        // other signers on the input are dropped.
        out.spend.witness.pkh_signatures = tx::PkhSignatures();
        PELLACOR_TRY(out.spend.witness.pkh_signatures.put(signer_pkh, tx::PkhSignatureValue{public_key, sig}));
        // Only the signature map differs from the held input: comparing it
        // alone decides whether the input changes.
        NounSlab slab;
        if (input.spend.witness.pkh_signatures.to_noun(slab) == out.spend.witness.pkh_signatures.to_noun(slab)) continue;
        PELLACOR_TRY(signed_inputs.put_changed(name, std::move(out)));
    }

    tx::Transaction result;
    result.id = transaction.id;
    result.inputs = std::move(signed_inputs);
    return result;
}

Status sign_spends_in_place(tx::SpendsV1& spends, const SecretBytes& private_key, const SchnorrPubkey& public_key,
                            const Hash& signer_pkh) {
    HashMemoScope memo;
    // Every version is checked before the first signature, so a mixed map is rejected untouched
    // and the as_v1() dereference below cannot meet null.
    bool all_v1 = true;
    spends.for_each([&](const tx::NName&, const tx::Spend& spend) { all_v1 = all_v1 && spend.as_v1() != nullptr; });
    if (!all_v1) return Err(builder_error::UNEXPECTED_SPEND_VERSION);
    if (private_key.size() != vault::SECRET_KEY_SIZE) return Err(crypto_error::INVALID_PRIVATE_KEY);
    ScopedScalar sk{T8::from_be32(std::span<const std::uint8_t, 32>(private_key.data(), 32))};
    Status status;
    spends.for_each_value([&](const tx::NName&, tx::Spend& spend) {
        // After a failure the remaining visits do nothing. Spends signed before it keep their new
        // signatures, so on error the map may be partly signed.
        if (!status.ok()) return;
        tx::SpendV1& body = *spend.as_v1();
        auto sig = schnorr_sign_digest(sk.value, public_key, body.compute_sig_hash());
        if (!sig.ok()) {
            status = Err(sig.error());
            return;
        }
        tx::PkhSignatures signatures;
        status = signatures.put(signer_pkh, tx::PkhSignatureValue{public_key, *sig});
        body.witness.pkh_signatures = std::move(signatures);
    });
    return status;
}

Result<SignedSpends> sign_spends_v1(const tx::SpendsV1& spends, const SecretBytes& private_key,
                                    const SchnorrPubkey& public_key, const Hash& signer_pkh,
                                    const std::optional<std::set<std::string>>& selection) {
    HashMemoScope memo;
    // Signing works on a copy: the caller's spends stay as they were, and an error returns no
    // partial result.
    SignedSpends result{spends, 0};
    // Signing changes values only: each spend is changed where it is held,
    // with no search by name and the shape of the map kept.
    Status status;
    result.spends.for_each_value([&](const tx::NName& name, tx::Spend& spend) {
        if (!status.ok()) return;
        // Without a selection every spend is considered; an empty set selects none.
        if (selection && !selection->contains(name.to_text())) return;
        tx::SpendV1* body = spend.body.as_v1();
        if (!body) return;
        if (!lists_signer(body->spend_condition(), signer_pkh)) return;

        auto sig = sign_digest(private_key, public_key, body->compute_sig_hash());
        if (!sig.ok()) {
            status = Err(sig.error());
            return;
        }
        status = body->witness.pkh_signatures.put(signer_pkh, tx::PkhSignatureValue{public_key, *sig});
        spend.version = 1;
        // This also counts a put that failed, but the failed status then discards the whole
        // result.
        ++result.count;
    });
    if (!status.ok()) return Err(status.error());
    return result;
}

bool is_valid_signature(const Hash& digest, const Hash& pkh, const tx::PkhSignatureValue& entry) {
    // The entry brings its own key, so a signature that verifies proves nothing about pkh until
    // that key is shown to hash to it.
    if (pubkey_digest(entry.pubkey) != pkh) return false;
    return schnorr_verify_digest(entry.pubkey, digest, entry.signature);
}

bool is_valid_signature(const tx::SpendV1& spend, const Hash& pkh, const tx::PkhSignatureValue& entry) {
    return is_valid_signature(spend.compute_sig_hash(), pkh, entry);
}

std::vector<std::string> valid_signers(const tx::SpendV1& spend) {
    const Hash digest = spend.compute_sig_hash();
    std::vector<std::string> out;
    for (const auto& [pkh, entry] : spend.witness.pkh_signatures.tap())
        if (is_valid_signature(digest, pkh, entry)) out.push_back(pkh.to_b58());
    // Sorting orders the signers by their text and puts equal ones side by side, which unique
    // needs.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace pellacor::engine
