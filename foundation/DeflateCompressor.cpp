/*
 * Turns a whole in-memory input into a raw Deflate stream and passes it to a sink in pieces.
 * Compress resets a State and calls Run, which finds matches through hash chains and gathers
 * literals and matches as packed symbols. When enough have gathered, and once at the end,
 * WriteBlock prices the stored, fixed and dynamic forms and writes the one it reckons smallest.
 * PutBits packs the bits into out, and Drain passes them on. Reset must come before Run.
 */
#include "foundation/DeflateCompressor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

namespace {

// ---- Format constants ----------------------------------------------------------

constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kWindowSize = 32768;
constexpr uint32_t kWindowMask = kWindowSize - 1;
// Farthest match we take. One short of the format's 32768 so that a chain link is
// always read before the ring slot it lives in is reused.
constexpr uint32_t kMaxDistance = kWindowSize - 1;
// A 3-byte match farther than this costs more than three literals.
constexpr uint32_t kTooFar = 4096;
constexpr int kHashBits = 15;
constexpr uint32_t kHashSize = 1u << kHashBits;

constexpr int kLitCodes = 286;   // 0..255 literals, 256 end of block, 257..285 lengths
constexpr int kDistCodes = 30;
constexpr int kCodeLenCodes = 19;
constexpr int kEndOfBlock = 256;
constexpr int kMaxBits = 15;
constexpr int kMaxCodeLenBits = 7;

// Symbols per block before it is written (as the classic 64 KB-window compressor).
constexpr size_t kBlockSymbols = 16383;
constexpr uint32_t kMaxStored = 65535;

constexpr std::array<uint16_t, 29> kLenBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                               15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                               67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLenExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<uint8_t, kCodeLenCodes> kCodeLenOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                              11, 4,  12, 3, 13, 2, 14, 1, 15};

struct DeflateTables {
  std::array<uint8_t, 256> len_code{};   // match length - 3 -> length code index
  std::array<uint8_t, 512> dist_code{};  // see DistCode
  std::array<uint16_t, 288> fixed_lit_code{};
  std::array<uint8_t, 288> fixed_lit_len{};
  std::array<uint16_t, 30> fixed_dist_code{};
};

// Deflate sends a Huffman code from its top bit, while PutBits fills from the lowest, so codes are
// stored reversed. Code 110 of length 3 becomes 011.
constexpr uint32_t ReverseBits(uint32_t code, int length) {
  uint32_t r = 0;
  for (int i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// Canonical codes for `lengths` (bit-reversed, ready to be sent least bit first).
constexpr void CanonicalCodes(const uint8_t* lengths, size_t n, uint16_t* codes) {
  uint16_t count[kMaxBits + 1] = {};
  for (size_t i = 0; i < n; ++i) count[lengths[i]]++;
  // Symbols without a code must not push the first code up. Lengths 2, 1, 3, 3 give 10, 0, 110,
  // 111 before the reversal.
  count[0] = 0;
  uint16_t next[kMaxBits + 1] = {};
  uint32_t code = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = static_cast<uint16_t>(code);
  }
  for (size_t i = 0; i < n; ++i) {
    const int len = lengths[i];
    codes[i] = len ? static_cast<uint16_t>(ReverseBits(next[len]++, len)) : 0;
  }
}

constexpr DeflateTables MakeDeflateTables() {
  DeflateTables t{};
  for (size_t c = 0; c < 28; ++c) {
    for (uint32_t l = kLenBase[c]; l < kLenBase[c] + (1u << kLenExtra[c]); ++l) t.len_code[l - 3] = static_cast<uint8_t>(c);
  }
  // Code 27 spans 227 to 258 through its 5 extra bits, so the loop has put 258 there too. The
  // format gives 258 its own code without extra bits, hence this overwrite after the loop.
  t.len_code[258 - 3] = 28;
  for (size_t c = 0; c < 30; ++c) {
    for (uint32_t d = kDistBase[c] - 1u; d < kDistBase[c] - 1u + (1u << kDistExtra[c]); ++d) {
      // From distance 257 on, each code spans a multiple of 128 distances, so one entry per 128 is
      // enough. Distance 300 has d = 299, lands in entry 256 + 2 and gets code 16, which covers
      // 257 to 384.
      if (d < 256) t.dist_code[d] = static_cast<uint8_t>(c);
      else t.dist_code[256 + (d >> 7)] = static_cast<uint8_t>(c);
    }
  }
  // Symbols 286 and 287 are never sent but must take part: without them there would be 150 instead
  // of 152 codes of 8 bits, and the 9-bit codes would start at 396 instead of 400.
  for (int i = 0; i < 288; ++i) t.fixed_lit_len[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  CanonicalCodes(t.fixed_lit_len.data(), 288, t.fixed_lit_code.data());
  uint8_t dist_len[30];
  for (auto& l : dist_len) l = 5;
  CanonicalCodes(dist_len, 30, t.fixed_dist_code.data());
  return t;
}

constexpr DeflateTables kDeflateTables = MakeDeflateTables();

// `d` is the distance less one (0..32767).
inline uint32_t DistCode(uint32_t d) {
  return d < 256 ? kDeflateTables.dist_code[d] : kDeflateTables.dist_code[256 + (d >> 7)];
}

struct LevelConfig {
  uint32_t good_length;  // a previous match this long quarters the chain search
  uint32_t max_lazy;     // a previous match this long is not searched past
  uint32_t nice_length;  // a match this long ends the search
  uint32_t max_chain;
};

constexpr LevelConfig kLevels[9] = {
    {0, 0, 0, 0},         // (not accepted)
    {4, 4, 8, 4},         {4, 5, 16, 8},     {4, 6, 32, 32},    {4, 4, 16, 16},
    {8, 16, 32, 32},      {8, 16, 128, 128}, {8, 32, 128, 256}, {32, 128, 258, 1024},
};

// Code lengths of a Huffman code for `freq`, at most `max_bits` long. Symbols of
// zero frequency get length 0; at least two symbols always get a code (the format's
// readers expect every tree to hold two codes).
void BuildLengths(const uint32_t* freq_in, int n, int max_bits, uint8_t* lengths) {
  // Works on a copy, so the counts of 1 given below to unused symbols stay out of the caller's
  // size estimates.
  uint32_t freq[kLitCodes];
  std::copy(freq_in, freq_in + n, freq);
  std::fill(lengths, lengths + n, 0);
  int used = 0;
  for (int i = 0; i < n; ++i) used += freq[i] != 0;
  for (int i = 0; used < 2 && i < n; ++i) {
    if (freq[i] == 0) {
      freq[i] = 1;
      ++used;
    }
  }
  // Leaves sorted by frequency (then symbol), merged with the two-queue method.
  struct Leaf {
    uint32_t freq;
    uint16_t symbol;
  };
  Leaf leaves[kLitCodes];
  int m = 0;
  for (int i = 0; i < n; ++i) {
    if (freq[i]) leaves[m++] = {freq[i], static_cast<uint16_t>(i)};
  }
  std::sort(leaves, leaves + m, [](const Leaf& a, const Leaf& b) {
    return a.freq != b.freq ? a.freq < b.freq : a.symbol < b.symbol;
  });
  // Nodes 0..m-1 are the leaves, m..2m-2 the internal nodes in order of creation.
  uint32_t node_freq[2 * kLitCodes];
  uint16_t parent[2 * kLitCodes];
  for (int i = 0; i < m; ++i) node_freq[i] = leaves[i].freq;
  int next_leaf = 0, next_inner = m;
  auto pick = [&](int created) {
    // Both queues are in rising order, so the smaller head is the smallest node left. An inner
    // node counts only once it has been created, and a tie goes to the leaf, which keeps the tree
    // shallow.
    if (next_leaf < m && (next_inner >= created || node_freq[next_leaf] <= node_freq[next_inner])) {
      return next_leaf++;
    }
    return next_inner++;
  };
  for (int k = m; k < 2 * m - 1; ++k) {
    const int a = pick(k);
    const int b = pick(k);
    node_freq[k] = node_freq[a] + node_freq[b];
    parent[a] = parent[b] = static_cast<uint16_t>(k);
  }
  uint16_t depth[2 * kLitCodes];
  depth[2 * m - 2] = 0;
  for (int k = 2 * m - 3; k >= 0; --k) depth[k] = static_cast<uint16_t>(depth[parent[k]] + 1);

  // Count lengths, cut the longest to max_bits, and restore the Kraft sum by
  // lengthening shorter codes (each step lowers the sum by exactly one unit).
  uint32_t count[kLitCodes + 1] = {};
  for (int i = 0; i < m; ++i) count[std::min<int>(depth[i], max_bits)]++;
  uint32_t kraft = 0;
  for (int l = 1; l <= max_bits; ++l) kraft += count[l] << (max_bits - l);
  // Splitting a shorter code into two one bit longer leaves the sum as it is; the code taken from
  // max_bits lowers it by one. With max_bits 2 and depths 1, 2, 3, 3 the counts are 1 and 3 and
  // the sum is 5 against 4; one step leaves four codes of length 2.
  while (kraft > (1u << max_bits)) {
    count[max_bits]--;
    for (int l = max_bits - 1; l > 0; --l) {
      if (count[l]) {
        count[l]--;
        count[l + 1] += 2;
        break;
      }
    }
    --kraft;
  }
  // The rarest symbols get the longest codes.
  int i = 0;
  for (int l = max_bits; l >= 1; --l) {
    for (uint32_t c = 0; c < count[l]; ++c) lengths[leaves[i++].symbol] = static_cast<uint8_t>(l);
  }
}

// Counts the equal bytes at a and b and reads nothing beyond max. On a little-endian host the
// lowest set bit of the XOR lies in the first differing byte, so 19 trailing zeros mean 2 equal
// bytes.
inline uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t max) {
  uint32_t n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (n + 8 <= max) {
      uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + static_cast<uint32_t>(std::countr_zero(x ^ y) >> 3);
      n += 8;
    }
  }
  while (n < max && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

// All that one compression run needs. The compressor keeps it between calls so that the vectors'
// storage is used again; Reset brings it back to the start.
struct DeflateCompressor::State {
  // Match finder: head_ and prev_ hold positions + 1 (0 = none); prev_ is a ring
  // indexed by position within the window.
  std::vector<uint32_t> head = std::vector<uint32_t>(kHashSize);
  std::vector<uint32_t> prev = std::vector<uint32_t>(kWindowSize);
  const uint8_t* in = nullptr;
  uint32_t size = 0;
  LevelConfig config{};

  // Symbols of the current block: a literal is its byte; a match is
  // (distance << 8) | (length - 3), distance >= 1.
  std::vector<uint32_t> symbols;
  uint32_t lit_freq[kLitCodes] = {};
  uint32_t dist_freq[kDistCodes] = {};
  uint32_t block_start = 0;  // first input byte of the current block
  uint32_t covered = 0;      // input bytes described by the symbols so far

  // Output.
  std::vector<uint8_t> out;
  uint64_t bit_buffer = 0;
  int bit_count = 0;
  const Sink* sink = nullptr;
  bool sink_failed = false;

  void Reset(const uint8_t* data, uint32_t n, const LevelConfig& level, const Sink& s) {
    // prev needs no clearing. A chain starts from head, so it reaches only positions inserted in
    // this run, and Insert has written their prev slots.
    std::fill(head.begin(), head.end(), 0);
    in = data;
    size = n;
    config = level;
    symbols.clear();
    symbols.reserve(kBlockSymbols);
    std::fill(std::begin(lit_freq), std::end(lit_freq), 0);
    std::fill(std::begin(dist_freq), std::end(dist_freq), 0);
    block_start = covered = 0;
    out.clear();
    out.reserve(2 * kOutputPiece);
    bit_buffer = 0;
    bit_count = 0;
    sink = &s;
    sink_failed = false;
  }

  // ---- Bits ----
  void PutBits(uint32_t value, int count) {  // count <= 32
    // Fewer than 32 bits are pending on entry, so 32 more still fit into the 64-bit buffer. The
    // value must have no bits set above count, or they would spoil what follows.
    bit_buffer |= static_cast<uint64_t>(value) << bit_count;
    bit_count += count;
    if (bit_count >= 32) {
      const uint32_t word = static_cast<uint32_t>(bit_buffer);
      out.push_back(static_cast<uint8_t>(word));
      out.push_back(static_cast<uint8_t>(word >> 8));
      out.push_back(static_cast<uint8_t>(word >> 16));
      out.push_back(static_cast<uint8_t>(word >> 24));
      bit_buffer >>= 32;
      bit_count -= 32;
    }
  }
  // Fills the last byte up with zero bits. Afterwards out may be appended to directly, as
  // WriteStored does.
  void AlignToByte() {
    while (bit_count > 0) {
      out.push_back(static_cast<uint8_t>(bit_buffer));
      bit_buffer >>= 8;
      bit_count = std::max(0, bit_count - 8);
    }
    bit_buffer = 0;
  }
  // Hands whole pieces to the sink (all of the output when `all`).
  void Drain(bool all) {
    size_t done = 0;
    while (!sink_failed && (out.size() - done >= kOutputPiece || (all && done < out.size()))) {
      const size_t n = std::min(kOutputPiece, out.size() - done);
      if (!(*sink)(out.data() + done, n)) sink_failed = true;
      done += n;
    }
    out.erase(out.begin(), out.begin() + static_cast<long>(done));
  }

  // ---- Matching ----
  uint32_t Insert(uint32_t pos) {
    // Reads three bytes, so pos + 2 must lie below size; both calls in Run see to that. Positions
    // must come in rising order, because each takes over the ring slot of the one 32768 before it.
    const uint32_t v = in[pos] | (in[pos + 1] << 8) | (in[pos + 2] << 16);
    const uint32_t h = (v * 0x9E3779B1u) >> (32 - kHashBits);
    const uint32_t link = head[h];
    head[h] = pos + 1;
    prev[pos & kWindowMask] = link;
    return link;
  }

  // The longest match at `pos` longer than `best`, starting from chain `link`.
  uint32_t LongestMatch(uint32_t pos, uint32_t link, uint32_t best, uint32_t* match_pos) const {
    uint32_t chain = config.max_chain;
    if (best >= config.good_length) chain >>= 2;
    const uint32_t max_len = std::min(kMaxMatch, size - pos);
    if (best >= max_len) return best;
    const uint32_t nice = std::min(config.nice_length, max_len);
    // Links are positions plus one. At pos 40000 the lowest link allowed is 7234, that is position
    // 7233 at distance 32767. Early in the input the bound is 1, so link 0 ends the chain.
    const uint32_t min_link = pos >= kMaxDistance ? pos - kMaxDistance + 1 : 1;
    const uint8_t* scan = in + pos;
    do {
      const uint8_t* m = in + (link - 1);
      // To beat best, a candidate must agree at index best, so testing that byte first saves full
      // comparisons. best is at least 2 here, since Run starts from kMinMatch - 1. Different
      // triples with the same hash agree in at most 2 leading bytes and are never taken.
      if (m[best] == scan[best] && m[best - 1] == scan[best - 1] && m[0] == scan[0] && m[1] == scan[1]) {
        const uint32_t len = MatchLength(m, scan, max_len);
        if (len > best) {
          best = len;
          *match_pos = link - 1;
          if (len >= nice) break;
        }
      }
      link = prev[(link - 1) & kWindowMask];
    } while (link >= min_link && --chain != 0);
    return best;
  }

  void Literal(uint8_t c) {
    symbols.push_back(c);
    lit_freq[c]++;
    covered++;
  }
  void Match(uint32_t distance, uint32_t length) {
    symbols.push_back((distance << 8) | (length - kMinMatch));
    lit_freq[257 + kDeflateTables.len_code[length - kMinMatch]]++;
    dist_freq[DistCode(distance - 1)]++;
    covered += length;
  }

  // Chooses matches lazily: a match found at one position is held back until the next position has
  // been searched. If the next one is longer, the byte before it goes out as a literal; otherwise
  // the held match is taken. match_available tells that the byte at pos - 1 has not been written
  // yet.
  void Run() {
    uint32_t pos = 0;
    uint32_t match_len = kMinMatch - 1, match_pos = 0;
    bool match_available = false;
    while (pos < size && !sink_failed) {
      uint32_t link = pos + 2 < size ? Insert(pos) : 0;
      const uint32_t prev_len = match_len, prev_match = match_pos;
      match_len = kMinMatch - 1;
      const uint32_t min_link = pos >= kMaxDistance ? pos - kMaxDistance + 1 : 1;
      if (link >= min_link && prev_len < config.max_lazy) {
        match_len = LongestMatch(pos, link, prev_len, &match_pos);
        if (match_len == kMinMatch && pos - match_pos > kTooFar) match_len = kMinMatch - 1;
      }
      if (prev_len >= kMinMatch && match_len <= prev_len) {
        // The match found at the previous position is at least as good: take it.
        Match(pos - 1 - prev_match, prev_len);
        // The held match began at pos - 1. With pos 10 and length 5 it covers 9 to 13: 9 and 10
        // are already in the chains, 11 to 13 are inserted here so that later matches can refer to
        // them, and the search resumes at 14.
        const uint32_t end = pos - 1 + prev_len;
        const uint32_t last_insert = size >= 2 ? size - 2 : 0;
        for (uint32_t p = pos + 1; p < std::min(end, last_insert); ++p) Insert(p);
        pos = end;
        match_available = false;
        match_len = kMinMatch - 1;
      } else if (match_available) {
        Literal(in[pos - 1]);
        ++pos;
      } else {
        match_available = true;
        ++pos;
      }
      // A byte still held back is not part of this block: covered does not count it yet, and it
      // goes into the next one.
      if (symbols.size() >= kBlockSymbols) WriteBlock(false);
    }
    if (match_available) Literal(in[pos - 1]);
    // Runs even when the input is empty or a block has just been written, because the stream needs
    // a block with the final bit.
    WriteBlock(true);
    AlignToByte();
    Drain(true);
  }

  // ---- Blocks ----
  void WriteBlock(bool last) {
    lit_freq[kEndOfBlock] = 1;
    uint8_t lit_len[kLitCodes], dist_len[kDistCodes];
    BuildLengths(lit_freq, kLitCodes, kMaxBits, lit_len);
    BuildLengths(dist_freq, kDistCodes, kMaxBits, dist_len);

    // The code-length sequence of both trees, run-length coded with 16, 17 and 18.
    int hlit = kLitCodes, hdist = kDistCodes;
    while (hlit > 257 && lit_len[hlit - 1] == 0) --hlit;
    while (hdist > 1 && dist_len[hdist - 1] == 0) --hdist;
    uint8_t seq[kLitCodes + kDistCodes];
    std::copy(lit_len, lit_len + hlit, seq);
    std::copy(dist_len, dist_len + hdist, seq + hlit);
    const int seq_len = hlit + hdist;
    struct CodeLenSymbol {
      uint8_t symbol, extra;
    };
    CodeLenSymbol rle[kLitCodes + kDistCodes];
    int rle_count = 0;
    uint32_t cl_freq[kCodeLenCodes] = {};
    for (int i = 0; i < seq_len;) {
      const uint8_t len = seq[i];
      int run = 1;
      while (i + run < seq_len && seq[i + run] == len) ++run;
      i += run;
      if (len == 0) {
        // A run of 140 zeros becomes symbol 18 for 138 and two single zeros. For 150 the rest of
        // 12 takes a second 18.
        while (run >= 11) {
          const int r = std::min(run, 138);
          rle[rle_count++] = {18, static_cast<uint8_t>(r - 11)};
          run -= r;
        }
        if (run >= 3) {
          rle[rle_count++] = {17, static_cast<uint8_t>(run - 3)};
          run = 0;
        }
      } else {
        // Symbol 16 repeats the length before it, so the length itself goes first. Eight lengths
        // of 5 become 5, a 16 for six more, and a single 5.
        rle[rle_count++] = {len, 0};
        --run;
        while (run >= 3) {
          const int r = std::min(run, 6);
          rle[rle_count++] = {16, static_cast<uint8_t>(r - 3)};
          run -= r;
        }
      }
      while (run-- > 0) rle[rle_count++] = {len, 0};
    }
    for (int i = 0; i < rle_count; ++i) cl_freq[rle[i].symbol]++;
    uint8_t cl_len[kCodeLenCodes];
    // Each of these lengths is sent in 3 bits, hence the limit of 7.
    BuildLengths(cl_freq, kCodeLenCodes, kMaxCodeLenBits, cl_len);
    int hclen = kCodeLenCodes;
    while (hclen > 4 && cl_len[kCodeLenOrder[hclen - 1]] == 0) --hclen;

    // Sizes in bits of the three block kinds.
    uint64_t extra_bits = 0;
    for (int c = 0; c < 29; ++c) extra_bits += static_cast<uint64_t>(lit_freq[257 + c]) * kLenExtra[c];
    for (int c = 0; c < kDistCodes; ++c) extra_bits += static_cast<uint64_t>(dist_freq[c]) * kDistExtra[c];
    uint64_t dynamic_bits = 3 + 14 + 3ull * hclen + extra_bits;
    uint64_t fixed_bits = 3 + extra_bits;
    for (int i = 0; i < rle_count; ++i) {
      dynamic_bits += cl_len[rle[i].symbol] + (rle[i].symbol == 16 ? 2 : rle[i].symbol == 17 ? 3 : rle[i].symbol == 18 ? 7 : 0);
    }
    for (int c = 0; c < kLitCodes; ++c) {
      dynamic_bits += static_cast<uint64_t>(lit_freq[c]) * lit_len[c];
      fixed_bits += static_cast<uint64_t>(lit_freq[c]) * kDeflateTables.fixed_lit_len[c];
    }
    for (int c = 0; c < kDistCodes; ++c) {
      dynamic_bits += static_cast<uint64_t>(dist_freq[c]) * dist_len[c];
      fixed_bits += static_cast<uint64_t>(dist_freq[c]) * 5;
    }
    const uint32_t raw = covered - block_start;
    const uint64_t stored_chunks = std::max<uint64_t>(1, (raw + kMaxStored - 1) / kMaxStored);
    // An upper bound: the header takes 3 bits, the padding at most 7 and the length fields 32, so
    // a single chunk costs at most 42 bits beyond its data, and 47 are charged.
    const uint64_t stored_bits = 8ull * (raw + 5 * stored_chunks) + 7;

    if (stored_bits < std::min(dynamic_bits, fixed_bits)) {
      WriteStored(last, raw);
    } else if (fixed_bits <= dynamic_bits) {
      PutBits(last ? 1 : 0, 1);
      PutBits(1, 2);
      WriteSymbols(kDeflateTables.fixed_lit_code.data(), kDeflateTables.fixed_lit_len.data(), kDeflateTables.fixed_dist_code.data(),
                   nullptr);
    } else {
      uint16_t lit_code[kLitCodes], dist_code[kDistCodes], cl_code[kCodeLenCodes];
      CanonicalCodes(lit_len, kLitCodes, lit_code);
      CanonicalCodes(dist_len, kDistCodes, dist_code);
      CanonicalCodes(cl_len, kCodeLenCodes, cl_code);
      PutBits(last ? 1 : 0, 1);
      PutBits(2, 2);
      PutBits(static_cast<uint32_t>(hlit - 257), 5);
      PutBits(static_cast<uint32_t>(hdist - 1), 5);
      PutBits(static_cast<uint32_t>(hclen - 4), 4);
      for (int i = 0; i < hclen; ++i) PutBits(cl_len[kCodeLenOrder[i]], 3);
      for (int i = 0; i < rle_count; ++i) {
        const uint8_t s = rle[i].symbol;
        PutBits(cl_code[s], cl_len[s]);
        if (s == 16) PutBits(rle[i].extra, 2);
        else if (s == 17) PutBits(rle[i].extra, 3);
        else if (s == 18) PutBits(rle[i].extra, 7);
      }
      WriteSymbols(lit_code, lit_len, dist_code, dist_len);
    }
    symbols.clear();
    std::fill(std::begin(lit_freq), std::end(lit_freq), 0);
    std::fill(std::begin(dist_freq), std::end(dist_freq), 0);
    // Must follow WriteStored, which copies its bytes from the old block_start.
    block_start = covered;
    Drain(false);
  }

  // `dist_len` null: the fixed distance code (5 bits each).
  void WriteSymbols(const uint16_t* lit_code, const uint8_t* lit_len, const uint16_t* dist_code,
                    const uint8_t* dist_len) {
    for (const uint32_t s : symbols) {
      if (s < 256) {
        PutBits(lit_code[s], lit_len[s]);
        continue;
      }
      const uint32_t len = s & 0xFF;
      const uint32_t dist = (s >> 8) - 1;
      const uint32_t lc = kDeflateTables.len_code[len];
      // The extra bits go above the code and so follow it in the stream. Length 20 uses length
      // code index 12 (base 19, 2 extra bits) with the extra value 1. Code and extra bits come to
      // at most 20 bits, within the limit of PutBits.
      PutBits(lit_code[257 + lc] | ((len + 3 - kLenBase[lc]) << lit_len[257 + lc]),
              lit_len[257 + lc] + kLenExtra[lc]);
      const uint32_t dc = DistCode(dist);
      const int dl = dist_len ? dist_len[dc] : 5;
      PutBits(dist_code[dc] | ((dist + 1 - kDistBase[dc]) << dl), dl + kDistExtra[dc]);
    }
    PutBits(lit_code[kEndOfBlock], lit_len[kEndOfBlock]);
  }

  void WriteStored(bool last, uint32_t raw) {
    uint32_t at = block_start;
    do {
      const uint32_t n = std::min(raw, kMaxStored);
      raw -= n;
      // Only the last chunk of the last block carries the final bit; a reader would stop at an
      // earlier one.
      PutBits(last && raw == 0 ? 1 : 0, 1);
      PutBits(0, 2);
      AlignToByte();
      out.push_back(static_cast<uint8_t>(n));
      out.push_back(static_cast<uint8_t>(n >> 8));
      out.push_back(static_cast<uint8_t>(~n));
      out.push_back(static_cast<uint8_t>(~n >> 8));
      out.insert(out.end(), in + at, in + at + n);
      at += n;
      Drain(false);
    } while (raw > 0);
  }
};

// A level outside 1 to 8 is only noted here; Compress then refuses every call, so kLevels is never
// indexed with it.
DeflateCompressor::DeflateCompressor(int level) : level_(level) {
  if (level < 1 || level > 8) message_ = "bad pack level";
}

DeflateCompressor::~DeflateCompressor() = default;

DeflateCompressor::Result DeflateCompressor::Compress(const uint8_t* data, size_t size, const Sink& sink) {
  if (level_ < 1 || level_ > 8) {
    message_ = "bad pack level";
    return Result::kFault;
  }
  message_.clear();
  // The match finder stores positions plus one and adds 2 to them in 32 bits; below this limit
  // neither sum wraps.
  if (size >= 0xFFFFFFFFu || (data == nullptr && size != 0)) {
    message_ = "invalid length";
    return Result::kFault;
  }
  try {
    if (!state_) state_ = std::make_unique<State>();
    state_->Reset(data, static_cast<uint32_t>(size), kLevels[level_], sink);
    state_->Run();
  } catch (const std::bad_alloc&) {
    // Memory can also run out inside the sink, as when DeflateBuffer's grows its vector. Pieces
    // already passed on stay with the sink. The State is dropped, so the next call builds a new
    // one.
    message_ = "output buffer too small for in-memory compression";
    state_.reset();
    return Result::kFault;
  }
  return state_->sink_failed ? Result::kSinkFailed : Result::kOk;
}

// Collects the whole stream in one vector. An empty result means failure and nothing else, since
// even an empty input gives two bytes: 3 header bits and the 7-bit end-of-block code.
std::vector<uint8_t> DeflateBuffer(const uint8_t* data, size_t size, int level) {
  std::vector<uint8_t> out;
  DeflateCompressor compressor(level);
  auto sink = [&out](const uint8_t* piece, size_t n) {
    out.insert(out.end(), piece, piece + n);
    return true;
  };
  if (compressor.Compress(data, size, sink) != DeflateCompressor::Result::kOk) out.clear();
  return out;
}
