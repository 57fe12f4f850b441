#include "pellacor/noun/jam.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>
#include <utility>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include "pellacor/common/base64.hpp"

namespace pellacor {

namespace {

inline unsigned bit_width64(std::uint64_t v) { return v == 0 ? 0 : 64 - static_cast<unsigned>(__builtin_clzll(v)); }

// ---- working memory --------------------------------------------------------------

// A growable array of trivially copyable values in memory of its own. Large
// blocks are asked for in 2 MiB huge pages: a jam of a big noun touches many
// megabytes once, at random, and with small pages most of its time would go
// to page faults and TLB misses.
template <class T>
class PodBuffer {
public:
    PodBuffer() = default;
    PodBuffer(PodBuffer&& o) noexcept
        : p_(std::exchange(o.p_, nullptr)), size_(std::exchange(o.size_, 0)), cap_(std::exchange(o.cap_, 0)) {}
    PodBuffer& operator=(PodBuffer&& o) noexcept {
        if (this != &o) {
            std::free(p_);
            p_ = std::exchange(o.p_, nullptr);
            size_ = std::exchange(o.size_, 0);
            cap_ = std::exchange(o.cap_, 0);
        }
        return *this;
    }
    ~PodBuffer() { std::free(p_); }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return cap_; }
    bool empty() const { return size_ == 0; }
    T* data() const { return p_; }
    T& operator[](std::size_t i) const { return p_[i]; }
    T& back() const { return p_[size_ - 1]; }
    void clear() { size_ = 0; }
    void pop(std::size_t k) { size_ -= k; }
    void push_back(const T& v) {
        if (size_ == cap_) grow(size_ + 1, true);
        p_[size_++] = v;
    }
    template <std::size_t K>
    void push(const T (&vs)[K]) {
        if (cap_ - size_ < K) grow(size_ + K, true);
        for (std::size_t k = 0; k < K; ++k) p_[size_ + k] = vs[k];
        size_ += K;
    }
    // Exactly `n` values, all zero bits; former contents are dropped.
    void assign_zeros(std::size_t n) {
        if (n > cap_) grow(n, false);
        std::memset(static_cast<void*>(p_), 0, n * sizeof(T));
        size_ = n;
    }

private:
    static constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    static constexpr std::size_t HUGE_FROM = std::size_t{512} << 10;

    void grow(std::size_t need, bool keep) {
        std::size_t cap = std::max<std::size_t>({need, cap_ * 2, 64});
        if (cap > std::size_t(-1) / 2 / sizeof(T)) throw std::bad_alloc();
        std::size_t bytes = cap * sizeof(T);
        T* p;
        if (bytes >= HUGE_FROM) {
            bytes = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
            p = static_cast<T*>(std::aligned_alloc(HUGE_PAGE, bytes));
#ifdef MADV_HUGEPAGE
            if (p) madvise(p, bytes, MADV_HUGEPAGE);  // a hint; failure only costs speed
#endif
        } else {
            p = static_cast<T*>(std::malloc(bytes));
        }
        if (!p) throw std::bad_alloc();
        if (keep && size_) std::memcpy(static_cast<void*>(p), p_, size_ * sizeof(T));
        std::free(p_);
        p_ = p;
        cap_ = bytes / sizeof(T);
        if (!keep) size_ = 0;
    }

    T* p_ = nullptr;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
};

// ---- bit output ------------------------------------------------------------------

// Appends bits through a 64-bit accumulator; full words go to `words`, a
// buffer the caller owns (reused across calls, so it starts empty but
// possibly with capacity).
class BitWriter {
public:
    explicit BitWriter(PodBuffer<std::uint64_t>& words) : words_(words) { words_.clear(); }

    std::uint64_t pos() const { return std::uint64_t{words_.size()} * 64 + fill_; }

    // Writes the low `n` bits of `bits` (n <= 64; higher bits must be 0).
    void put(std::uint64_t bits, unsigned n) {
        acc_ |= bits << fill_;  // fill_ < 64
        fill_ += n;
        if (fill_ >= 64) {
            words_.push_back(acc_);
            fill_ -= 64;
            acc_ = fill_ == 0 ? 0 : bits >> (n - fill_);
        }
    }
    void zeros(unsigned n) {
        fill_ += n;
        while (fill_ >= 64) {
            words_.push_back(acc_);
            acc_ = 0;
            fill_ -= 64;
        }
    }

    // Writes `mat` of an atom.
    void mat(Noun a) {
        if (a.is_direct()) {
            mat(a.direct_value());
            return;
        }
        std::size_t b = a.met0();
        unsigned c = bit_width64(b);
        zeros(c);
        put(1, 1);
        put(b & ((std::uint64_t{1} << (c - 1)) - 1), c - 1);
        std::size_t full = b / 64;
        for (std::size_t i = 0; i < full; ++i) put(a.limb(i), 64);
        if (b % 64) put(a.limb(full), b % 64);
    }
    void mat(std::uint64_t v) {
        if (v == 0) {
            put(1, 1);
            return;
        }
        unsigned b = bit_width64(v);
        unsigned c = bit_width64(b);
        zeros(c);
        // The 1 that ends the zeros, then the low c - 1 bits of b.
        put(((b & ((std::uint64_t{1} << (c - 1)) - 1)) << 1) | 1, c);
        put(v, b);
    }

    std::vector<std::uint8_t> bytes() const {
        const auto* full = reinterpret_cast<const std::uint8_t*>(words_.data());  // little-endian hosts
        std::vector<std::uint8_t> out;
        out.reserve(words_.size() * 8 + (fill_ + 7) / 8);
        out.assign(full, full + words_.size() * 8);
        for (unsigned i = 0; i * 8 < fill_; ++i) out.push_back(static_cast<std::uint8_t>(acc_ >> (8 * i)));
        return out;
    }

private:
    PodBuffer<std::uint64_t>& words_;
    std::uint64_t acc_ = 0;
    unsigned fill_ = 0;
};

// A noun recorded by the jam table: its handle, its first bit position and
// its hash (kept so that growing the table never reads the noun again).
struct JamEntry {
    std::uint64_t raw;
    std::uint64_t pos;
    std::uint64_t hash;
};

// Open-addressing table from a noun (by structure) to its first bit position.
// Entries are kept densely in insertion order; a slot is 8 bytes: the high 32
// bits of the noun's hash, which spare most probes a look at the entry, and
// the entry's index + 1 (0 marks an empty slot). The slot index is the low
// bits of the hash. The table is at most half full, so a probe sequence is
// short, and growing rebuilds the slots from the entries alone.
class JamTable {
public:
    // `slots_hint`: a guess at the size needed, e.g. what the thread's
    // previous call needed; the table starts no smaller than 1024 slots.
    JamTable(PodBuffer<std::uint64_t>& slots, PodBuffer<JamEntry>& entries, std::size_t slots_hint)
        : slots_(slots), entries_(entries) {
        entries_.clear();
        resize(std::bit_floor(std::max(slots_hint, MIN_SLOTS)));
    }

    // The size the entries recorded so far need, from 1024 slots up.
    std::size_t slots_needed() const { return std::bit_ceil(std::max(entries_.size() * 2, MIN_SLOTS)); }

    void prefetch(std::uint64_t h) const { __builtin_prefetch(base_ + (h & mask_)); }

    // The recorded position of `n` (hash `h`), or -1.
    std::int64_t find(Noun n, std::uint64_t h) const {
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            std::uint64_t s = base_[i];
            if (s == 0) return -1;
            if (((s ^ h) & TAG_MASK) == 0) {
                const JamEntry& e = entries_[(s & INDEX_MASK) - 1];
                if (e.raw == n.raw() || Noun::from_raw(e.raw) == n) return static_cast<std::int64_t>(e.pos);
            }
        }
    }

    // The recorded position of `n` (hash `h`), or records `pos` and returns -1.
    std::int64_t find_or_insert(Noun n, std::uint64_t h, std::uint64_t pos) {
        if ((entries_.size() + 1) * 2 > mask_ + 1) grow();
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            std::uint64_t s = base_[i];
            if (s == 0) {
                // A slot holds a 32-bit index: past that, 96 GiB of entries
                // would be in use already.
                if (entries_.size() >= INDEX_MASK - 1) throw std::bad_alloc();
                entries_.push_back({n.raw(), pos, h});
                base_[i] = (h & TAG_MASK) | entries_.size();
                return -1;
            }
            if (((s ^ h) & TAG_MASK) == 0) {
                const JamEntry& e = entries_[(s & INDEX_MASK) - 1];
                if (e.raw == n.raw() || Noun::from_raw(e.raw) == n) return static_cast<std::int64_t>(e.pos);
            }
        }
    }

private:
    static constexpr std::size_t MIN_SLOTS = 1024;
    static constexpr std::uint64_t TAG_MASK = ~std::uint64_t{0} << 32;
    static constexpr std::uint64_t INDEX_MASK = ~TAG_MASK;

    void resize(std::size_t n) {
        slots_.assign_zeros(n);
        base_ = slots_.data();
        mask_ = n - 1;
    }
    void grow() {
        resize((mask_ + 1) * 2);
        constexpr std::size_t AHEAD = 16;
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            if (k + AHEAD < entries_.size()) __builtin_prefetch(base_ + (entries_[k + AHEAD].hash & mask_), 1);
            std::uint64_t h = entries_[k].hash;
            std::size_t i = h & mask_;
            while (base_[i] != 0) i = (i + 1) & mask_;
            base_[i] = (h & TAG_MASK) | (k + 1);
        }
    }

    PodBuffer<std::uint64_t>& slots_;
    PodBuffer<JamEntry>& entries_;
    std::uint64_t* base_ = nullptr;
    std::size_t mask_ = 0;
};

// Working memory of `jam`, kept per thread between calls while it is small,
// so that jamming many small nouns allocates only their output. A call takes
// the buffers out (a nested or failing call simply finds none) and puts them
// back when done.
struct JamScratch {
    PodBuffer<std::uint64_t> slots;
    PodBuffer<JamEntry> entries;
    PodBuffer<std::uint64_t> words;
    PodBuffer<std::uint64_t> stack;  // pairs: handle, hash
    // The slot count the last call needed, while its slots are kept: calls
    // on one thread tend to jam nouns of like size, and starting the table at
    // that size spares the rebuilds of growing into it.
    std::size_t slots_hint = 0;

    // Drops what is too big to keep: about 1 MiB in all stays with the thread.
    void trim() {
        drop_if_over(slots, std::size_t{32} << 10);
        drop_if_over(entries, std::size_t{16} << 10);
        drop_if_over(words, std::size_t{32} << 10);
        drop_if_over(stack, std::size_t{8} << 10);
        slots_hint = std::min(slots_hint, slots.capacity());
    }

private:
    template <class T>
    static void drop_if_over(PodBuffer<T>& v, std::size_t items) {
        if (v.capacity() > items) v = PodBuffer<T>();
    }
};

thread_local JamScratch tl_jam_scratch;

// ---- bit input ------------------------------------------------------------------

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : nbits_(std::uint64_t{bytes.size()} * 8) {
        words_.assign(bytes.size() / 8 + 2, 0);
        if (!bytes.empty()) std::memcpy(words_.data(), bytes.data(), bytes.size());  // little-endian hosts
    }
    std::uint64_t size() const { return nbits_; }

    // 64 bits starting at bit i (bits past the end read as 0). i <= size().
    std::uint64_t peek64(std::uint64_t i) const {
        std::size_t w = static_cast<std::size_t>(i >> 6);
        unsigned o = i & 63;
        std::uint64_t lo = words_[w] >> o;
        return o == 0 ? lo : lo | (words_[w + 1] << (64 - o));
    }
    // n bits (n <= 64) starting at i; caller checked i + n <= size().
    std::uint64_t read(std::uint64_t i, unsigned n) const {
        std::uint64_t v = peek64(i);
        return n == 64 ? v : v & ((std::uint64_t{1} << n) - 1);
    }
    bool bit(std::uint64_t i) const { return (words_[i >> 6] >> (i & 63)) & 1; }

    // Number of 0 bits from i up to the next 1 bit; false when no 1 bit follows.
    bool count_zeros(std::uint64_t i, std::uint64_t& c) const {
        std::uint64_t start = i;
        while (i < nbits_) {
            std::uint64_t x = peek64(i);
            if (x != 0) {
                i += static_cast<std::uint64_t>(__builtin_ctzll(x));
                if (i >= nbits_) return false;
                c = i - start;
                return true;
            }
            i += 64;
        }
        return false;
    }

private:
    std::vector<std::uint64_t> words_;
    std::uint64_t nbits_;
};

// Decoded nouns by start position. Nouns are decoded in stream order, so
// entries are appended in ascending position order; a cell's entry is
// reserved when its tag is read and filled once both children are decoded.
// A bucket index (first entry of every 256-bit stretch) narrows each lookup
// to the few entries of one stretch.
class CueTable {
public:
    std::size_t reserve(std::uint64_t pos) {
        append(pos, PENDING);
        return entries_.size() - 1;
    }
    void fill(std::size_t index, Noun n) { entries_[index].raw = n.raw(); }
    void insert(std::uint64_t pos, Noun n) { append(pos, n.raw()); }
    // The noun recorded at `pos`, if any (not a cell still being decoded).
    bool find(std::uint64_t pos, std::uint64_t& raw) const {
        std::uint64_t b = pos >> BUCKET_BITS;
        if (b >= starts_.size()) return false;
        auto lo = entries_.begin() + starts_[b];
        auto hi = b + 1 < starts_.size() ? entries_.begin() + starts_[b + 1] : entries_.end();
        auto it = std::lower_bound(lo, hi, pos, [](const Entry& e, std::uint64_t p) { return e.pos < p; });
        if (it == hi || it->pos != pos || it->raw == PENDING) return false;
        raw = it->raw;
        return true;
    }

private:
    static constexpr std::uint64_t PENDING = ~std::uint64_t{0};
    static constexpr unsigned BUCKET_BITS = 8;
    struct Entry {
        std::uint64_t pos;
        std::uint64_t raw;
    };
    void append(std::uint64_t pos, std::uint64_t raw) {
        std::uint64_t b = pos >> BUCKET_BITS;
        while (starts_.size() <= b) starts_.push_back(static_cast<std::uint32_t>(entries_.size()));
        entries_.push_back({pos, raw});
    }
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> starts_;  // inputs hold fewer than 2^32 nouns (64 MiB cap)
};

enum class Fail { None, Truncated, BadBackref, BackrefTooBig };

// Reads the length prefix of a `mat` at `cur`: on success `cur` is past the
// prefix and `b` holds the bit length of the value that follows (0 for 0).
// `max_len_bits` bounds the width of the length field (c - 1).
Fail read_length(const BitReader& in, std::uint64_t& cur, std::uint64_t& b, bool backref) {
    std::uint64_t c;
    if (!in.count_zeros(cur, c)) return Fail::Truncated;
    cur += c + 1;
    if (c == 0) {
        b = 0;
        return Fail::None;
    }
    std::uint64_t lw = c - 1;  // width of the length field
    if (lw > in.size() - cur) return Fail::Truncated;
    if (backref) {
        if (lw > 5) return Fail::BackrefTooBig;  // b >= 2^lw >= 64
    } else if (lw > 32) {
        return Fail::Truncated;  // b >= 2^33 bits cannot fit in the input
    }
    std::uint64_t v = lw == 0 ? 0 : in.read(cur, static_cast<unsigned>(lw));
    cur += lw;
    b = v | (std::uint64_t{1} << lw);
    if (backref && b > 32) return Fail::BackrefTooBig;
    if (b > in.size() - cur) return Fail::Truncated;
    return Fail::None;
}

}  // namespace

std::vector<std::uint8_t> jam(Noun root) {
    JamScratch scratch = std::move(tl_jam_scratch);
    BitWriter out(scratch.words);
    JamTable table(scratch.slots, scratch.entries, scratch.slots_hint);
    PodBuffer<std::uint64_t>& stack = scratch.stack;
    stack.clear();
    stack.push_back(root.raw());
    stack.push_back(root.hash());
    while (!stack.empty()) {
        std::uint64_t h = stack.back();
        Noun n = Noun::from_raw(stack[stack.size() - 2]);
        stack.pop(2);
        std::uint64_t here = out.pos();
        if (n.is_atom()) {
            // An atom recorded at a position p is back-referenced only when
            // met0(p) < met0(atom). Positions only grow, so an atom no longer
            // than the current position's width is looked up but not recorded:
            // no later repeat could refer to it, and the output is the same.
            std::size_t bits = n.met0();
            std::int64_t seen;
            if (bits <= 1)
                seen = -1;  // 0 and 1: only position 0 (the root) is narrower
            else if (bits <= bit_width64(here))
                seen = table.find(n, h);
            else
                seen = table.find_or_insert(n, h, here);
            if (seen >= 0 && bit_width64(static_cast<std::uint64_t>(seen)) < bits) {
                out.put(3, 2);
                out.mat(static_cast<std::uint64_t>(seen));
            } else {
                out.put(0, 1);
                out.mat(n);
            }
            continue;
        }
        std::int64_t seen = table.find_or_insert(n, h, here);
        if (seen >= 0) {
            out.put(3, 2);
            out.mat(static_cast<std::uint64_t>(seen));
            continue;
        }
        out.put(1, 2);
        // Both children's slots are fetched now; the tail's is used only
        // after the whole head is written.
        Noun head = n.head(), tail = n.tail();
        std::uint64_t hh = head.hash(), th = tail.hash();
        table.prefetch(th);
        table.prefetch(hh);
        stack.push({tail.raw(), th, head.raw(), hh});
    }
    std::vector<std::uint8_t> bytes = out.bytes();
    scratch.slots_hint = table.slots_needed();
    scratch.trim();
    tl_jam_scratch = std::move(scratch);
    return bytes;
}

namespace {

// The atom of `b` bits at `cur` (the caller then moves past them).
inline Noun read_atom(const BitReader& in, std::uint64_t cur, std::uint64_t b, NounSlab& slab) {
    if (b < 64) return Noun::direct(b == 0 ? 0 : in.read(cur, static_cast<unsigned>(b)));
    std::size_t limbs = static_cast<std::size_t>((b + 63) / 64);
    std::uint64_t* l = slab.begin_atom(limbs);
    for (std::size_t k = 0; k + 1 < limbs; ++k) l[k] = in.read(cur + 64 * k, 64);
    unsigned last = static_cast<unsigned>(b - 64 * (limbs - 1));
    l[limbs - 1] = in.read(cur + 64 * (limbs - 1), last);
    return slab.finish_atom(l, limbs);
}

const char* cue_error(Fail fail) {
    switch (fail) {
        case Fail::Truncated:
            return CUE_TRUNCATED;
        case Fail::BadBackref:
            return CUE_BAD_BACKREF;
        case Fail::BackrefTooBig:
            return CUE_BACKREF_TOO_BIG;
        case Fail::None:
            break;
    }
    return nullptr;
}

}  // namespace

Result<NounSlab> cue(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > CUE_MAX_BYTES) return Err(CUE_INPUT_TOO_LARGE);
    BitReader in(bytes);
    NounSlab slab;
    CueTable table;
    struct Frame {
        std::size_t entry;
        Noun head;
        bool has_head;
    };
    std::vector<Frame> stack;
    std::uint64_t cur = 0;
    const std::uint64_t n = in.size();
    Fail fail = Fail::None;
    Noun result;
    for (;;) {
        // Decode one noun at `cur` into `result`, or open a cell frame.
        std::uint64_t start = cur;
        if (cur >= n) {
            fail = Fail::Truncated;
            break;
        }
        if (!in.bit(cur)) {
            cur += 1;
            std::uint64_t b;
            if ((fail = read_length(in, cur, b, false)) != Fail::None) break;
            result = read_atom(in, cur, b, slab);
            cur += b;
            table.insert(start, result);
        } else {
            if (cur + 1 >= n) {
                fail = Fail::Truncated;
                break;
            }
            if (!in.bit(cur + 1)) {
                cur += 2;
                stack.push_back({table.reserve(start), Noun(), false});
                continue;
            }
            cur += 2;
            std::uint64_t b;
            if ((fail = read_length(in, cur, b, true)) != Fail::None) break;
            std::uint64_t p = b == 0 ? 0 : in.read(cur, static_cast<unsigned>(b));
            cur += b;
            std::uint64_t raw;
            if (!table.find(p, raw)) {
                fail = Fail::BadBackref;
                break;
            }
            result = Noun::from_raw(raw);
        }
        // Hand the finished noun to the enclosing cells.
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (!f.has_head) {
                f.head = result;
                f.has_head = true;
                break;
            }
            result = slab.cell(f.head, result);
            table.fill(f.entry, result);
            stack.pop_back();
        }
        if (stack.empty()) break;
    }
    if (fail != Fail::None) return Err(cue_error(fail));
    slab.set_root(result);
    return slab;
}

// ---- text carrier --------------------------------------------------------------

namespace {

// Length of a Unicode white-space character encoded at s[i..], or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = u(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && i + 1 < s.size() && (u(i + 1) == 0x85 || u(i + 1) == 0xA0)) return 2;
    if (i + 2 >= s.size()) return 0;
    unsigned char d = u(i + 1), e = u(i + 2);
    if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;                 // U+1680
    if (c == 0xE2 && d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;  // U+2000-200A, 2028, 2029, 202F
    if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;                 // U+205F
    if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;                 // U+3000
    return 0;
}

bool space_ending_at(std::string_view s, std::size_t end, std::size_t& len) {
    for (std::size_t k = 1; k <= 3 && k <= end; ++k) {
        if (space_at(s, end - k) == k) {
            len = k;
            return true;
        }
    }
    return false;
}

std::string_view trim_space(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e) {
        std::size_t k = space_at(s, b);
        if (k == 0) break;
        b += k;
    }
    std::size_t k;
    while (e > b && space_ending_at(s.substr(0, e), e, k)) e -= k;
    return s.substr(b, e - b);
}

}  // namespace

Status check_based(Noun root) {
    std::size_t visited = 0;
    std::vector<Noun> stack{root};
    while (!stack.empty()) {
        Noun x = stack.back();
        stack.pop_back();
        if (++visited > BASED_MAX_NOUNS) return Err("noun exceeds size limit");
        if (x.is_cell()) {
            stack.push_back(x.tail());
            stack.push_back(x.head());
            continue;
        }
        std::optional<std::uint64_t> v = x.as_u64();
        if (!v || *v >= GOLDILOCKS_P) return Err("noun atom exceeds field size");
    }
    return {};
}

Result<DecodedNoun> decode_base64(std::string_view text, std::string_view field) {
    std::string_view t = trim_space(text);
    if (t.size() > CARRIER_MAX_CHARS) return Err(std::string(field) + " exceeds size limit");
    auto bytes = base64_decode(t);
    if (!bytes) return Err("failed to decode base64 for " + std::string(field) + ": " + bytes.error());
    auto slab = cue(*bytes);
    if (!slab) return Err("invalid noun for " + std::string(field) + ": " + slab.error());
    PELLACOR_TRY(check_based(slab->root()));
    return DecodedNoun{std::move(slab).value(), std::move(bytes).value()};
}

std::string encode_base64(Noun n) { return base64_encode(jam(n)); }

}  // namespace pellacor
