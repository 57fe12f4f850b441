// The version-1 transaction id, computed by walking the canonical spends noun.
// Every hashable of the id is hashed as it is met (a pair is hash_ten_cell of
// its parts, a leaf hash_noun_varlen, a digest itself), so no hashable tree
// is built.
#include "pellacor/tx/txid.hpp"

#include <optional>
#include <utility>

#include "pellacor/codec/hash_memo.hpp"
#include "util.hpp"

namespace pellacor::tx {

namespace {

class IdWalker {
public:
    explicit IdWalker(NounSlab& scratch) : scratch_(scratch) {}

    // True when some leaf held an atom over 64 bits: the id is then zero.
    bool leaf_failed() const { return leaf_failed_; }

    Hash leaf(Noun n) { return checked(memo_hash_noun_varlen(n)); }

    // A leaf that does not recur (a signature): hashed without the memo's
    // bookkeeping.
    Hash unique_leaf(Noun n) { return checked(hash_noun_varlen(n)); }

    // A value tree: leaf for an atom, pair of the parts for a cell.
    Hash value_tree(Noun n) { return checked(memo_hash_noun_tree(n)); }

    static Result<std::pair<Noun, Noun>> split(Noun n, const char* part) {
        if (!n.is_cell()) return shape_error(part, n);
        return std::pair<Noun, Noun>{n.head(), n.tail()};
    }

    // A tree noun (~ or [elem l r]) hashed as triples [elem l r], leaf ~ for
    // an empty subtree. Iterative post-order; `elem` gives an element's digest.
    template <class Elem>
    Result<Hash> tree(Noun root, const char* node_part, const char* children_part, Elem elem) {
        struct Frame {
            Noun node;
            bool ready;
            Hash e;
        };
        std::vector<Frame> work{{root, false, {}}};
        std::vector<Hash> done;
        while (!work.empty()) {
            Frame f = work.back();
            work.pop_back();
            if (f.ready) {
                Hash r = done.back();
                done.pop_back();
                Hash l = done.back();
                done.pop_back();
                done.push_back(memo_hash_ten_cell(f.e, memo_hash_ten_cell(l, r)));
                continue;
            }
            if (f.node.same(Noun())) {
                done.push_back(null_leaf_digest());
                continue;
            }
            PELLACOR_ASSIGN(auto node, split(f.node, node_part));
            PELLACOR_ASSIGN(auto children, split(node.second, children_part));
            PELLACOR_ASSIGN(Hash e, elem(node.first));
            work.push_back({f.node, true, e});
            work.push_back({children.second, false, {}});
            work.push_back({children.first, false, {}});
        }
        return done.back();
    }

    Result<Hash> name(Noun n) {
        PELLACOR_ASSIGN(auto root, split(n, "nname pair root"));
        PELLACOR_ASSIGN(auto tail, split(root.second, "nname tail"));
        PELLACOR_ASSIGN(Hash first, Hash::from_noun(root.first));
        PELLACOR_ASSIGN(Hash last, Hash::from_noun(tail.first));
        return memo_hash_ten_cell(first, memo_hash_ten_cell(last, leaf(tail.second)));
    }

    Result<Hash> note_data(Noun n) {
        // Equal nouns have equal hashes. Only a note data walked without a
        // leaf fault is remembered; a faulty one is walked again.
        if (auto m = memo_find(MemoKind::NoteDataNoun, n)) return m->first;
        const bool failed_before = leaf_failed_;
        leaf_failed_ = false;
        PELLACOR_ASSIGN(Hash h, note_data_walk(n));
        if (!leaf_failed_) memo_store(MemoKind::NoteDataNoun, n, {h, Hash{}});
        leaf_failed_ = leaf_failed_ || failed_before;
        return h;
    }

    Result<Hash> note_data_walk(Noun n) {
        // Re-canonicalize: collect the entries, insert them afresh.
        std::vector<std::pair<Noun, Noun>> entries;
        std::vector<Noun> work{n};
        while (!work.empty()) {
            Noun node = work.back();
            work.pop_back();
            if (node.same(Noun())) continue;
            PELLACOR_ASSIGN(auto parts, split(node, "note-data node"));
            PELLACOR_ASSIGN(auto kv, split(parts.first, "note-data key-value pair"));
            PELLACOR_ASSIGN(auto children, split(parts.second, "note-data children"));
            entries.push_back(kv);
            work.push_back(children.second);
            work.push_back(children.first);
        }
        Noun canon;
        for (auto& [k, v] : entries) {
            auto r = canonical_zmap_put(scratch_, canon, k, v);
            if (!r.ok()) {  // a key that cannot be hashed
                leaf_failed_ = true;
                return Hash{};
            }
            canon = *r;
        }
        return tree(canon, "note-data node", "note-data children", [&](Noun kv) -> Result<Hash> {
            return memo_hash_ten_cell(leaf(kv.head()), value_tree(kv.tail()));
        });
    }

    Result<Hash> seed(Noun n) {
        PELLACOR_ASSIGN(auto s0, split(n, "seed node"));
        PELLACOR_ASSIGN(auto s1, split(s0.second, "seed tail1"));
        PELLACOR_ASSIGN(auto s2, split(s1.second, "seed tail2"));
        PELLACOR_ASSIGN(auto s3, split(s2.second, "seed tail3"));
        PELLACOR_ASSIGN(Hash lock_root, Hash::from_noun(s1.first));
        PELLACOR_ASSIGN(Hash nd, note_data(s2.first));
        PELLACOR_ASSIGN(Hash parent, Hash::from_noun(s3.second));
        // chain(hash lockRoot, hash note-data hash, leaf gift, hash parentHash)
        return memo_hash_ten_cell(lock_root, memo_hash_ten_cell(nd, memo_hash_ten_cell(leaf(s3.first), parent)));
    }

    Result<Hash> witness(Noun n) {
        PELLACOR_ASSIGN(auto w0, split(n, "witness root"));
        PELLACOR_ASSIGN(auto w1, split(w0.second, "witness tail"));
        PELLACOR_ASSIGN(auto w2, split(w1.second, "witness tail tail"));
        Hash lmp_hash;
        if (auto m = memo_find(MemoKind::LockMerkleProofNoun, w0.first)) {
            lmp_hash = m->first;  // remembered only once it decoded
        } else {
            PELLACOR_ASSIGN(LockMerkleProof lmp, LockMerkleProof::from_noun(w0.first));
            lmp_hash = lmp.to_hash();
            memo_store(MemoKind::LockMerkleProofNoun, w0.first, {lmp_hash, Hash{}});
        }
        PELLACOR_ASSIGN(Hash sigs, tree(w1.first, "pkh-signature node", "pkh-signature node", [&](Noun kv) -> Result<Hash> {
            PELLACOR_ASSIGN(auto pair, split(kv, "pkh-signature kv pair"));
            PELLACOR_ASSIGN(auto value, split(pair.second, "pkh-signature value"));
            PELLACOR_ASSIGN(Hash pkh, Hash::from_noun(pair.first));
            // [hash pkh, [hash pkh-of-pubkey, leaf signature]]
            return memo_hash_ten_cell(pkh, memo_hash_ten_cell(leaf(value.first), unique_leaf(value.second)));
        }));
        PELLACOR_ASSIGN(Hash hax, tree(w2.first, "hax node", "hax children", [&](Noun kv) -> Result<Hash> {
            PELLACOR_ASSIGN(auto pair, split(kv, "hax pair"));
            PELLACOR_ASSIGN(Hash d, Hash::from_noun(pair.first));
            return memo_hash_ten_cell(d, value_tree(pair.second));
        }));
        return memo_hash_ten_cell(lmp_hash, memo_hash_ten_cell(sigs, memo_hash_ten_cell(hax, leaf(w2.second))));
    }

    Result<Hash> spend(Noun n) {
        PELLACOR_ASSIGN(auto parts, split(n, "spend parts"));
        if (!parts.first.same(Noun::direct(1))) return Err(UNSUPPORTED_SPEND_VARIANT);
        PELLACOR_ASSIGN(auto body, split(parts.second, "spend parts"));
        PELLACOR_ASSIGN(auto tail, split(body.second, "spend tail (seeds+fee)"));
        PELLACOR_ASSIGN(Hash w, witness(body.first));
        PELLACOR_ASSIGN(Hash seeds, tree(tail.first, "seeds node", "seeds children", [&](Noun s) { return seed(s); }));
        // [leaf 1, chain(witness, seeds, leaf fee)]
        return memo_hash_ten_cell(memo_hash_atom(1), memo_hash_ten_cell(w, memo_hash_ten_cell(seeds, leaf(tail.second))));
    }

    Result<Hash> spends(Noun canonical) {
        return tree(canonical, "spends node", "spends children pair", [&](Noun kv) -> Result<Hash> {
            PELLACOR_ASSIGN(auto pair, split(kv, "spends node key/value pair"));
            PELLACOR_ASSIGN(Hash nm, name(pair.first));
            PELLACOR_ASSIGN(Hash sh, spend(pair.second));
            return memo_hash_ten_cell(nm, sh);
        });
    }

private:
    // A leaf digest, or zero with the failure noted (an atom over 64 bits).
    Hash checked(const Result<Hash>& r) {
        if (r.ok()) return *r;
        leaf_failed_ = true;
        return Hash{};
    }

    NounSlab& scratch_;
    bool leaf_failed_ = false;
};

// The id of a canonical spends map from its typed parts, with the same
// digests as the noun walk above, without building the spends noun. Digests
// that other steps of a build have already made (names, seeds, leaves) go
// through the hash memo; those that only the id needs are hashed directly.
class TypedId {
public:
    // Nothing when the map holds something only the noun walk handles (a
    // spend other than version 1, a name other than [first last]).
    std::optional<Hash> spends(const SpendsV1& spends) {
        bool supported = true;
        spends.for_each([&](const NName& name, const Spend& spend) {
            supported = supported && name.is_v1() && spend.as_v1() != nullptr;
        });
        if (!supported) return std::nullopt;
        const Hash root = spends.fold_entries(null_leaf_digest(), [&](const NName& name, const Spend& s, Hash l, Hash r) {
            return tree_node_digest(hash_ten_cell(name.to_hash(), spend(*s.as_v1())), l, r);
        });
        if (failed_) return Hash{};
        return hash_ten_cell(memo_hash_atom(1), root);
    }

private:
    Hash spend(const SpendV1& s) {
        const Witness& w = s.witness;
        const Hash sigs = w.pkh_signatures.fold_entries(
            null_leaf_digest(), [&](const Hash& pkh, const PkhSignatureValue& v, Hash l, Hash r) {
                // One signer's key recurs in every spend: remembered.
                const Hash key = pubkey_digest(v.pubkey);
                return tree_node_digest(hash_ten_cell(pkh, hash_ten_cell(key, v.signature.to_hash())), l, r);
            });
        const Hash hax =
            w.hax.fold_entries(null_leaf_digest(), [&](const Hash& d, const UntypedNoun& preimage, Hash l, Hash r) {
                auto v = hash_noun_tree(preimage.to_noun(slab_));
                if (!v.ok()) failed_ = true;
                return tree_node_digest(hash_ten_cell(d, v.ok() ? *v : Hash{}), l, r);
            });
        // [hax tim] is the same pair in nearly every spend: remembered.
        const Hash witness = hash_ten_cell(w.lock_merkle_proof.to_hash(),
                                           hash_ten_cell(sigs, memo_hash_ten_cell(hax, memo_hash_atom(w.tim))));
        const Hash seeds = s.seeds.fold_entries(null_leaf_digest(), [&](const SeedV1& seed, Hash l, Hash r) {
            auto nd = seed.note_data.try_hash();
            if (!nd) failed_ = true;
            // The same chain as in the seed's signing digest: remembered.
            const Hash e = memo_hash_ten_cell(
                seed.lock_root,
                memo_hash_ten_cell(nd.value_or(Hash{}), memo_hash_ten_cell(memo_hash_atom(seed.gift), seed.parent_hash)));
            return tree_node_digest(e, l, r);
        });
        return hash_ten_cell(memo_hash_atom(1), hash_ten_cell(witness, hash_ten_cell(seeds, memo_hash_atom(s.fee))));
    }

    NounSlab slab_;
    bool failed_ = false;
};

Result<Hash> id_of_canonical(Noun canonical, NounSlab& slab) {
    IdWalker w(slab);
    auto s = w.spends(canonical);
    if (!s.ok()) return Err("invalid spends noun: " + s.error());
    if (w.leaf_failed()) return Hash{};
    return hash_ten_cell(hash_atom(1), *s);
}

}  // namespace

Result<Hash> compute_tx_id_v1(const SpendsV1& spends) {
    HashMemoScope memo;
    if (spends.is_canonical())
        if (auto id = TypedId().spends(spends)) return *id;
    NounSlab slab;
    return id_of_canonical(build_canonical_spends_noun(spends, slab), slab);
}

Result<Hash> compute_tx_id_v1(Noun spends) {
    HashMemoScope memo;
    NounSlab slab;
    auto canonical = build_canonical_spends_noun(spends, slab);
    if (!canonical.ok()) return Err("invalid spends noun: " + canonical.error());
    return id_of_canonical(*canonical, slab);
}

}  // namespace pellacor::tx
