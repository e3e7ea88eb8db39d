/*
 * Checks the Sha256 class against fixed digests, for whole messages through Hex and for data in
 * pieces through Update and Final. Two parameterized suites hold the tables, one of messages and
 * one of lengths; the generated byte pattern serves the length table and the test with pieces.
 * ParseSha256Hex is checked apart from the hashing: which texts it takes as a digest, and that it
 * gives them back in lower case.
 */
#include "platform/Sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavric {
namespace {

// Byte i is i * 7 + 3 cut to eight bits: 3, 10, 17 and so on, with 262 becoming 6 at i = 37. The
// digests in the length table belong to exactly these bytes, so a change here makes them all
// wrong.
std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

struct Vector {
    std::string message;
    const char* digest;
};

class Sha256Vectors : public ::testing::TestWithParam<Vector> {};

// The examples of FIPS 180-4 (and its companion document of test vectors).
TEST_P(Sha256Vectors, GivesTheStandardDigest) {
    const Vector& v = GetParam();
    EXPECT_EQ(Sha256::Hex(v.message.data(), v.message.size()), v.digest);
}

// The empty message is a block of padding alone, and the million letters fill exactly 15625 blocks
// of 64 bytes, so their padding takes a block of its own.
INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256Vectors,
    ::testing::Values(
        Vector{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Vector{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Vector{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Vector{
            "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstn"
            "opqrstu",
            "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        Vector{std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}));

struct Sized {
    std::size_t length;
    const char* digest;  // from an independent implementation (Python's hashlib)
};

class Sha256Padding : public ::testing::TestWithParam<Sized> {};

// The lengths around the padding's edges: the length field fits the last block or
// needs one more.
TEST_P(Sha256Padding, EveryLengthAroundABlockEdge) {
    const std::vector<std::uint8_t> bytes = Pattern(GetParam().length);
    EXPECT_EQ(Sha256::Hex(bytes.data(), bytes.size()), GetParam().digest);
}

// Padding adds at least nine bytes: one marker and eight for the length. 55 + 9 = 64 just fits one
// block, while 56 needs a second; in the same way 119 fits two blocks and 120 needs a third.
INSTANTIATE_TEST_SUITE_P(
    Edges, Sha256Padding,
    ::testing::Values(Sized{55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
                      Sized{56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
                      Sized{63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
                      Sized{64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
                      Sized{65, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
                      Sized{119, "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
                      Sized{120, "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
                      Sized{128, "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6"},
                      Sized{262144, "fc605e60859112505546770ab850bfbf0243484140b42d1f6ae9556bbaa7784e"}));

// A file read in pieces of any size has the digest of the whole.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    const std::vector<std::uint8_t> bytes = Pattern(1000);
    const std::string whole = Sha256::Hex(bytes.data(), bytes.size());
    // The sizes lie below, at and above the 64-byte block, so bytes have to be carried over from
    // one Update to the next. Pieces of 64, for example, give 15 full blocks and a rest of 40
    // bytes.
    for (const std::size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 200u, 999u}) {
        Sha256 sha;
        // The last piece is usually shorter, and std::min keeps it inside the buffer: with 65, the
        // piece at 975 has only 25 bytes.
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            sha.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
        EXPECT_EQ(Sha256::ToHex(sha.Final()), whole) << "pieces of " << piece;
    }
}

TEST(Sha256, StartsAfreshAfterFinal) {
    Sha256 sha;
    sha.Update("xyz", 3);
    (void)sha.Final();
    // Any state left over from "xyz" would change this digest, which is the one for "abc" alone.
    sha.Update("abc", 3);
    EXPECT_EQ(Sha256::ToHex(sha.Final()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, ParsesOnlySixtyFourHexDigits) {
    std::string lower;
    EXPECT_TRUE(ParseSha256Hex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", lower));
    EXPECT_EQ(lower, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Besides the empty and the short text, these are 63 digits, 65 digits, and two texts of the
    // right length whose first character is a letter past 'f' or a blank.
    for (const char* bad : {"", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a",
                            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015adf",
                            "ga7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                            " a7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}) {
        // Set again for each text, to show that a refusal leaves the output as it was.
        lower = "unchanged";
        EXPECT_FALSE(ParseSha256Hex(bad, lower)) << bad;
        EXPECT_EQ(lower, "unchanged");
    }
}

}  // namespace
}  // namespace tavric
