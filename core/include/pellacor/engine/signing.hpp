#pragma once
// Signing version-1 spends with a wallet key.
//
// Two modes:
//   - fresh signing (`sign_transaction_v1`): the wallet is the only signer of
//     a transaction it has just planned; every spend ends with exactly one
//     signature entry, the signer's;
//   - draft signing (`sign_spends_v1`): a spends map built elsewhere is signed
//     where the signer's pkh is listed in the spend's lock; signatures of
//     other keys stay.
// And the test that decides whether a stored signature entry counts.
//
//   PELLACOR_ASSIGN(SignerKeys keys, signer_keys_from_wallet(wallet));
//   PELLACOR_ASSIGN(tx::Transaction signed_tx,
//                   sign_transaction_v1(tx, keys.private_key, keys.public_key));
//   PELLACOR_ASSIGN(SignedSpends s,
//                   sign_spends_v1(spends, keys.private_key, keys.public_key, keys.pkh, selection));
//
// Private keys are the 32 big-endian secret bytes of the wallet
// (`vault::decode_private_key_bytes`) held in SecretBytes; the scalar form
// made from them exists only inside each call and is wiped before it
// returns, on every path. Signing digests do not cover witnesses, so adding
// a signature never changes the digest of any spend; transaction ids do, and
// every caller that signs recomputes the id from the signed spends.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pellacor/common/result.hpp"
#include "pellacor/common/secret.hpp"
#include "pellacor/crypto/cheetah.hpp"
#include "pellacor/crypto/tip5.hpp"
#include "pellacor/tx/spend.hpp"
#include "pellacor/vault/keys.hpp"

namespace pellacor::engine {

inline constexpr const char* EXPECTED_V1_TRANSACTION = "expected v1 transaction";

// A wallet's signing material for the duration of one operation.
struct SignerKeys {
    SecretBytes private_key;  // 32 bytes, big-endian scalar
    SchnorrPubkey public_key;
    Hash pkh;                 // public-key hash of public_key
};

// Returns: the signing material of 32 secret bytes: the public key
//          G * (bytes mod n) and its pkh, or "Invalid private key" for any
//          other length. Takes ownership of the bytes.
Result<SignerKeys> signer_keys_from_secret(SecretBytes private_key);

// Returns: the signing material of a wallet entry; the errors of
//          `vault::decode_private_key_bytes` pass through unchanged
//          ("wallet is missing a private key", "failed to decode private
//          key: …", "private key must be 32 bytes for signing, got N").
Result<SignerKeys> signer_keys_from_wallet(const vault::Wallet& wallet);

// Returns: the Schnorr signature of `digest` with the 32-byte secret and its
//          public key, or the signer's error ("Invalid private key" for a
//          wrong length, "Secret key must be less than curve order", …).
Result<SchnorrSignature> sign_digest(const SecretBytes& private_key, const SchnorrPubkey& public_key,
                                     const Hash& digest);

// Fresh signing.
// Returns: the transaction with every input's spend signed over its signing
//          digest, in the traversal order of the input map; each signature
//          map becomes exactly {pkh(public_key) -> [public_key signature]}
//          (earlier entries are dropped), the rest of every witness and
//          every note stay. The id is carried over as it was: the caller
//          computes the id of the signed spends (it costs as much as the
//          signing, so it is done once, where the result is written).
//          Errors: "expected v1 transaction" for a version-0 transaction,
//          the signer's errors.
Result<tx::Transaction> sign_transaction_v1(const tx::Transaction& transaction, const SecretBytes& private_key,
                                            const SchnorrPubkey& public_key);

// Fresh signing of a spends map in place: the same signatures
// sign_transaction_v1 gives the transaction of these spends, without building
// that transaction. Every spend must be a version-1 spend ("unexpected spend
// body version", checked before anything is signed); each signature map
// becomes exactly {signer_pkh -> [public_key signature]}. On an error the
// map is left partly signed: the caller drops it.
Status sign_spends_in_place(tx::SpendsV1& spends, const SecretBytes& private_key, const SchnorrPubkey& public_key,
                            const Hash& signer_pkh);

struct SignedSpends {
    tx::SpendsV1 spends;
    std::size_t count = 0;  // spends that received a signature
};

// Draft signing.
// Walks the spends in traversal order and signs a spend when
//   - `selection` is absent or holds its name's joined text (NName::to_text),
//   - it is a version-1 spend (one with a witness), and
//   - some pkh primitive of its spend condition lists `signer_pkh` (m is not
//     consulted);
// the signature is put into the spend's existing signature map under
// `signer_pkh` (replacing an earlier entry of that key, keeping all others).
// Every other spend is carried over unchanged. A key listed nowhere gives a
// count of 0, which is not an error.
// Errors: only the signer's (a key that cannot sign at all).
Result<SignedSpends> sign_spends_v1(const tx::SpendsV1& spends, const SecretBytes& private_key,
                                    const SchnorrPubkey& public_key, const Hash& signer_pkh,
                                    const std::optional<std::set<std::string>>& selection = std::nullopt);

// The valid-signature test: an entry stored under `pkh` in a spend whose
// signing digest is `digest` is valid when the pkh of the entry's public key
// equals `pkh` and its signature verifies against `digest` and that key.
bool is_valid_signature(const Hash& digest, const Hash& pkh, const tx::PkhSignatureValue& entry);
// The same with the digest taken from the spend.
bool is_valid_signature(const tx::SpendV1& spend, const Hash& pkh, const tx::PkhSignatureValue& entry);

// The keys of a spend's signature map whose entries pass the test, sorted
// ascending by their base58 text bytes, without duplicates (as base58 texts).
std::vector<std::string> valid_signers(const tx::SpendV1& spend);

}  // namespace pellacor::engine
