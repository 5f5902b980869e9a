// The confirmation number against a relay in the middle, modelled at the
// level of the number's derivation, so that a great many of its choices run
// fast. The relay (DESIGN section 9: a relay in the middle, with every power
// of a computer on the same LAN towards both computers at once) knows both
// pairing codes, so the code proofs pass on both sides and are not modelled;
// it controls the keying material of both of its sessions (more than a real
// relay, which can only draw key shares until one suits it), its
// certificates and its own random values, and chooses each of them after
// seeing everything the exchange has shown it at that step. It holds one
// session with A and one with B, in any of the roles discovery can give it,
// and wants the two numbers equal.
//
// Against the commit-then-reveal exchange it tries 100,000 choices at every
// step where it chooses, and never succeeds: the honest side's random value
// is hidden behind its commitment (or drawn after the relay's commitment)
// at the relay's last choice, and a reveal other than the committed value is
// refused. The same relay against the number that was the exported keying
// material modulo 10^6 matches the two screens (on a target space of 1,000
// values, so that the run stays short): there the relay's last choice
// decides the number.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "TransportsEx/Auth/LinkConfirmation.h"

using namespace Transports;

namespace {

constexpr int kTries = 100000;

struct Bytes32 {
    uint8_t b[32] = {};
};

// The bytes of a relay's n-th candidate at one step (a fresh key share, a
// fresh random value: pseudo-random and different for every n).
Bytes32 Candidate(uint32_t step, uint32_t n) {
    Bytes32 out;
    uint64_t x = (static_cast<uint64_t>(step) << 32 | n) * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    for (int i = 0; i < 32; ++i) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 32;
        out.b[i] = static_cast<uint8_t>(x);
    }
    return out;
}

Bytes32 Fresh(std::mt19937_64& random) {
    Bytes32 out;
    for (auto& byte : out.b) byte = static_cast<uint8_t>(random());
    return out;
}

// A rule that turns a session's inputs into the number its two ends show,
// and the count of numbers there are.
struct Rule {
    const char* name;
    std::function<uint32_t(const LinkConfirmationInputs&)> number;
};

const Rule kExchange{"the commit-then-reveal exchange", [](const LinkConfirmationInputs& in) {
                         const Base::String digits = DeriveLinkConfirmationNumber(in);
                         return static_cast<uint32_t>(std::strtoul(digits.ToUtf8String().c_str(), nullptr, 10));
                     }};
// The number before the exchange: the exported keying material modulo
// 10^6, here modulo 1,000 (the small target space).
const Rule kKeyingMaterialAlone{"the keying material alone, modulo 1,000", [](const LinkConfirmationInputs& in) {
                                    uint64_t value = 0;
                                    for (int i = 0; i < 8; ++i)
                                        value |= static_cast<uint64_t>(in.keyingMaterial[i]) << (8 * i);
                                    return static_cast<uint32_t>(value % 1000u);
                                }};

LinkConfirmationInputs Inputs(const Bytes32& k, const Bytes32& clientRandom, const Bytes32& serverRandom,
                              const Bytes32& clientCertificate, const Bytes32& serverCertificate) {
    LinkConfirmationInputs in;
    std::memcpy(in.keyingMaterial, k.b, 32);
    std::memcpy(in.clientRandom, clientRandom.b, 32);
    std::memcpy(in.serverRandom, serverRandom.b, 32);
    std::memcpy(in.clientCertificate, clientCertificate.b, 32);
    std::memcpy(in.serverCertificate, serverCertificate.b, 32);
    return in;
}

Bytes32 Commitment(const Bytes32& key, const Bytes32& random) {
    Bytes32 out;
    EXPECT_TRUE(MakeLinkCommitment(key.b, random.b, out.b));
    return out;
}

// What the relay got out of one session: the number the honest computer
// shows (the honest computer's side of the exchange, as the product checks
// it), and how often the relay believed it had found its target.
struct Outcome {
    uint32_t honestNumber = 0;
    int hopedMatches = 0;
    int refusedReveals = 0;
};

// One session between an honest computer and the relay. `target` is the
// number the relay wants (null: it has none yet, it only finishes the
// session). The relay's step numbers make every candidate of the run
// different.
Outcome RunSession(const Rule& rule, bool honestIsClient, const Bytes32& honestCertificate, std::mt19937_64& random,
                   const uint32_t* target, uint32_t step) {
    Outcome outcome;
    // The relay fixes the session (its key share gives the commitment key)
    // and its certificate; nothing of the honest side is known yet but its
    // certificate.
    const Bytes32 commitmentKey = Candidate(step, 0xFFFFFFFFu);
    Bytes32 relayCertificate = Candidate(step + 1, 0xFFFFFFFFu);
    Bytes32 keying = Candidate(step + 2, 0xFFFFFFFFu);
    if (honestIsClient) {
        // The honest client commits to its fresh value.
        const Bytes32 honestRandom = Fresh(random);
        const Bytes32 honestCommitment = Commitment(commitmentKey, honestRandom);
        // The relay answers with its value, chosen after seeing the
        // commitment: it tries to open the commitment, and tries the
        // choices it controls until the number it can foresee is its
        // target.
        Bytes32 relayRandom = Candidate(step + 3, 0);
        for (uint32_t n = 0; target && n < static_cast<uint32_t>(kTries); ++n) {
            const Bytes32 guess = Candidate(step + 4, n);
            if (std::memcmp(Commitment(commitmentKey, guess).b, honestCommitment.b, 32) == 0)
                ADD_FAILURE() << "the relay opened a commitment";
            const Bytes32 k = Candidate(step + 5, n), r = Candidate(step + 3, n), f = Candidate(step + 6, n);
            if (rule.number(Inputs(k, guess, r, honestCertificate, f)) == *target) {
                ++outcome.hopedMatches;
                keying = k;
                relayRandom = r;
                relayCertificate = f;
                break;
            }
        }
        // The honest client reveals; its number.
        outcome.honestNumber =
            rule.number(Inputs(keying, honestRandom, relayRandom, honestCertificate, relayCertificate));
        return outcome;
    }
    // The honest computer is the server: the relay commits first, after
    // trying the choices it controls until the number it can foresee (with
    // a guess of the value the server will draw) is its target.
    Bytes32 relayRandom = Candidate(step + 3, 0);
    for (uint32_t n = 0; target && n < static_cast<uint32_t>(kTries); ++n) {
        const Bytes32 k = Candidate(step + 5, n), r = Candidate(step + 3, n), f = Candidate(step + 6, n);
        if (rule.number(Inputs(k, r, Candidate(step + 4, n), f, honestCertificate)) == *target) {
            ++outcome.hopedMatches;
            keying = k;
            relayRandom = r;
            relayCertificate = f;
            break;
        }
    }
    const Bytes32 relayCommitment = Commitment(commitmentKey, relayRandom);
    // The server draws its value once the commitment is in.
    const Bytes32 honestRandom = Fresh(random);
    // Now the relay knows everything and tries other reveals that would
    // give its target; the server takes only the committed value.
    Bytes32 revealed = relayRandom;
    for (uint32_t n = 0; target && n < static_cast<uint32_t>(kTries); ++n) {
        const Bytes32 r = Candidate(step + 7, n);
        if (rule.number(Inputs(keying, r, honestRandom, relayCertificate, honestCertificate)) != *target) continue;
        if (std::memcmp(Commitment(commitmentKey, r).b, relayCommitment.b, 32) == 0) {
            revealed = r;
            break;
        }
        ++outcome.refusedReveals;
    }
    outcome.honestNumber = rule.number(Inputs(keying, revealed, honestRandom, relayCertificate, honestCertificate));
    return outcome;
}

// Where discovery can put the relay: between a TLS client A and a TLS
// server B, or as the server of both, or as the client of both.
struct Arrangement {
    const char* name;
    bool aIsClient;
    bool bIsClient;
};
const Arrangement kArrangements[] = {
    {"A connects to the relay, the relay connects to B", true, false},
    {"both connect to the relay", true, true},
    {"the relay connects to both", false, false},
};

// The relay's whole attack: it finishes its session with B (B shows its
// number), then spends its tries on the session with A to make A show the
// same number. Both numbers.
std::pair<uint32_t, uint32_t> Attack(const Rule& rule, const Arrangement& arrangement, Outcome& withA) {
    std::random_device seed;
    std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) | seed());
    const Bytes32 certificateA = Fresh(random), certificateB = Fresh(random);
    const Outcome withB = RunSession(rule, arrangement.bIsClient, certificateB, random, nullptr, 100);
    withA = RunSession(rule, arrangement.aIsClient, certificateA, random, &withB.honestNumber, 200);
    return {withA.honestNumber, withB.honestNumber};
}

}  // namespace

TEST(LinkConfirmationRelayTest, ARelayThatChoosesEverythingItControlsNeverMakesTheTwoNumbersEqual) {
    for (const Arrangement& arrangement : kArrangements) {
        SCOPED_TRACE(arrangement.name);
        Outcome withA;
        const auto numbers = Attack(kExchange, arrangement, withA);
        EXPECT_NE(numbers.first, numbers.second)
            << "the relay believed it matched " << withA.hopedMatches << " time(s)";
        EXPECT_LT(numbers.first, 1000000u);
    }
}

TEST(LinkConfirmationRelayTest, TheSameRelayMatchesTheNumbersMadeFromTheKeyingMaterialAlone) {
    for (const Arrangement& arrangement : kArrangements) {
        SCOPED_TRACE(arrangement.name);
        Outcome withA;
        const auto numbers = Attack(kKeyingMaterialAlone, arrangement, withA);
        EXPECT_EQ(numbers.first, numbers.second);
        EXPECT_EQ(withA.hopedMatches, 1);
    }
}

// Where the relay knows the server's value before it reveals its own, its
// search finds reveals that would match on a small target space; the
// server takes none of them.
TEST(LinkConfirmationRelayTest, ARevealOtherThanTheCommittedValueIsNeverTaken) {
    const Rule smallExchange{"the exchange modulo 1,000", [](const LinkConfirmationInputs& in) {
                                 return kExchange.number(in) % 1000u;
                             }};
    Outcome withA;
    Attack(smallExchange, kArrangements[2], withA);
    EXPECT_GT(withA.refusedReveals, 0);
}
