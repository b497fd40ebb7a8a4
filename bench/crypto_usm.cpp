// The work of SNMPv3 security on one message and one key derivation: a 1 MiB digest,
// HMAC over a message, DES-CBC and AES-128-CFB over a message.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "win/crypto.h"

namespace {

using prt::crypto::Hash;

// Times the symmetric work of SNMPv3 security through prt::crypto. Each benchmark is registered
// twice, and Arg(0) or Arg(1) picks the variant: MD5 or SHA-1 for the digest and HMAC, DES-CBC or
// AES-128-CFB for the cipher. Inputs are built once before the timed loop, and DoNotOptimize on
// the output keeps each call from being dropped. Every benchmark reports throughput as iterations
// times input size.
void BM_Digest1MiB(benchmark::State& state) {
    const Hash h = state.range(0) ? Hash::sha1 : Hash::md5;
    std::vector<uint8_t> buf(1 << 20, 'p');
    // Twenty bytes holds the longer of the two digests, SHA-1's 20 bytes against MD5's 16.
    uint8_t out[20];
    for (auto _ : state) {
        prt::crypto::hash(h, buf.data(), buf.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_Digest1MiB)->Arg(0)->Arg(1);

void BM_Hmac(benchmark::State& state) {
    const Hash h = state.range(0) ? Hash::sha1 : Hash::md5;
    std::vector<uint8_t> msg(1472, 'm');
    // Only the first three key bytes are set; the other seventeen are zero.
    uint8_t key[20] = {1, 2, 3};
    uint8_t out[20];
    for (auto _ : state) {
        prt::crypto::hmac(h, key, sizeof key, msg.data(), msg.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(msg.size()));
}
BENCHMARK(BM_Hmac)->Arg(0)->Arg(1);

void BM_Cipher(benchmark::State& state) {
    const bool aes = state.range(0) != 0;
    // 1472 bytes is 92 AES blocks of 16 bytes and 184 DES blocks of 8 bytes, so both modes get
    // whole blocks.
    std::vector<uint8_t> msg(1472, 'c'), out(1472);
    uint8_t key[16] = {1}, iv[16] = {2};
    for (auto _ : state) {
        if (aes) prt::crypto::aes128_cfb(true, key, iv, msg.data(), msg.size(), out.data());
        else prt::crypto::des_cbc(true, key, iv, msg.data(), msg.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(msg.size()));
}
BENCHMARK(BM_Cipher)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
